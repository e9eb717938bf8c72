// Image and grid file readers and writers, and the text codec.
#pragma once

#include "tvbase/tvbase.h"
#include "tvimgio/TvTextCodec.h"
#include "tvimgio/ImgFileJPEG.h"
#include "tvimgio/ImgFilePng.h"
#include "tvimgio/ImgFileImg.h"
#include "tvimgio/ImgFile.h"
#include "tvimgio/ImgFileBmp.h"
#include "tvimgio/ImgFileGrid.h"
#include "tvimgio/ImgFileTiff.h"
#include "tvimgio/ImgLinkBackend.h"
#include "tvimgio/ImgFileMrSID20.h"
#include "tvimgio/ImgFileECW.h"
