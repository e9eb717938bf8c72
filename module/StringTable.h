// The library's own string table (ids 13101-13342; 13224 is unused).
//
// Clients load these texts by id through the module registration
// (CString::LoadString, AfxLoadString); the lookup below is what the
// registration consults.
#pragma once

namespace tv {

// The text of an id of the library's table in code page 936, or null.
const char* FindCoreString(unsigned int id);
// Number of texts in the table.
int CoreStringCount();

}  // namespace tv
