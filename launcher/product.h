/* ******************************************************************
 * product.h — the product texts of this launcher.
 *
 * Defined at link time, next to the payload, by whatever links the
 * launcher (tolbek-pack, from its --company/--product/--version options or
 * the build's defaults), so the version resource and the template tokens
 * always come from one setting.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_PRODUCT_H
#define TOLBEK_LAUNCHER_PRODUCT_H

extern "C" const wchar_t tolbek_company_name[];  /* {COMPANY} */
extern "C" const wchar_t tolbek_product_name[];  /* {PRODUCT} */
extern "C" const wchar_t tolbek_version_text[];  /* {VERSION}, {FILE_VERSION}, {PRODUCT_VERSION} */

#endif
