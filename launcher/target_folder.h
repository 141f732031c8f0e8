/* ******************************************************************
 * target_folder.h — the launcher's one record of its extraction folder
 * (folder/extraction_folder.h), whose path is TargetDirectory.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_TARGET_FOLDER_H
#define TOLBEK_LAUNCHER_TARGET_FOLDER_H

#include "folder/extraction_folder.h"

extern ExtractionFolder TargetFolder;

#endif
