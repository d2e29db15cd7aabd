// Resource ids of the About dialog and the three one-question dialogs (shared by their resource
// script and the code).
#pragma once

#define IDD_ABOUT 103
#define IDC_ABOUT_VERSION 1038
#define IDC_ABOUT_OK 1101

#define IDD_NEW_VERSION 150
#define IDC_NEW_VERSION_TEXT 1105
#define IDC_NEW_VERSION_QUESTION 1106
#define IDC_NEW_VERSION_NO 1107
#define IDC_NEW_VERSION_YES 1046

#define IDD_INTEGRATION 153
#define IDC_INTEGRATION_QUESTION 1108
#define IDC_INTEGRATION_YES 1052
#define IDC_INTEGRATION_NO 1054
#define IDC_INTEGRATION_NOT_AGAIN 1056

#define IDD_LIBRARY_PATH_ERROR 154
#define IDC_LIBRARY_PATH_TEXT 1109
#define IDC_LIBRARY_PATH_OK 1110
