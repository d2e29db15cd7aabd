// The audio side's calls into the window code that show the echo-cancellation warning and drive
// the registration pages.
#include "app/controller/gui_interface.h"

void GuiInterface::displayAECWarning() {}
void GuiInterface::stopDisplayAECWarning() {}
bool GuiInterface::registrationTimeout() { return false; }
void GuiInterface::increaseRegisgrationProgressBar(int32_t) {}
