/* ******************************************************************
 * target_folder.cpp — the launcher's one extraction folder record.
 ****************************************************************** */
#include "launcher/target_folder.h"

#include "launcher/state.h"

ExtractionFolder TargetFolder = {TargetDirectory};
