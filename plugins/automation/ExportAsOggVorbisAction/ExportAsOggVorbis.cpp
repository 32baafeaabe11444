// The module of the ExportAsOggVorbisAction bundle.
#include "ZVBundleMappings.h"

ZV_AUTOMATION_ACTION(ExportAsOggVorbis)
