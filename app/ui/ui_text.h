// A text of the string table in the user's current language, for the windows and dialogs.
#pragma once

#include "app/controller/gui_interface.h"
#include "app/texts/my_strings.h"

inline const char* text(int id) {
  return myStrings.text(guiInterface.configuration.currentLanguage, id);
}
