/*
 * Opens the folder stored in settings; the window's line serves only as a length check.
 */
#include "DesktopServices.h"

#include "AppSettings.h"

bool OpenOutputFolder(const TGlobalObject &global, const std::string &lineText, TDesktopOpener &opener) {
  if (lineText.size() <= 2)
    return false;
  return opener.OpenFolder(TAppSettings(global).OutputDir());
}
