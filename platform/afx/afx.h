// The MFC subset and Windows calls that the library uses.
#pragma once

#include "afx/WinTypes.h"
#include "afx/Mbcs.h"
#include "afx/GdiTypes.h"
#include "afx/AfxString.h"
#include "afx/Object.h"
#include "afx/Collections.h"
#include "afx/Exceptions.h"
#include "afx/OleDateTime.h"
#include "afx/OleVariant.h"
#include "afx/File.h"
#include "afx/WinApi.h"
#include "afx/TextUtf8.h"
#include "afx/Module.h"
#include "afx/Wnd.h"
#include "afx/Rgn.h"
