/* ******************************************************************
 * target_folder.h — the launcher's record of its extraction folder.
 *
 * What this process knows of the folder TargetDirectory names
 * (folder/extraction_folder.h). The main sequence passes it to every step
 * of the folder's life; the clean-up and the console handler reach it here.
 ****************************************************************** */
#ifndef TOLBEK_LAUNCHER_TARGET_FOLDER_H
#define TOLBEK_LAUNCHER_TARGET_FOLDER_H

#include "folder/extraction_folder.h"

extern ExtractionFolder TargetFolder;

#endif
