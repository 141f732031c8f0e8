/* ******************************************************************
 * product.h — the product texts of this launcher.
 *
 * A packed launcher points them into its own ".tolbek" section
 * (own_file.h) before the first expansion, so the template tokens
 * and the version resource, both written by the packer from one setting,
 * always agree. Programs that link the core without the launcher's entry
 * point (the tests) link fixed texts instead (product_texts.cpp.in).
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_PRODUCT_H
#define TOLBEK_LAUNCHER_PRODUCT_H

extern "C" const wchar_t* tolbek_company_name;  /* {COMPANY} */
extern "C" const wchar_t* tolbek_product_name;  /* {PRODUCT} */
extern "C" const wchar_t* tolbek_version_text;  /* {VERSION}, {FILE_VERSION}, {PRODUCT_VERSION} */

#endif
