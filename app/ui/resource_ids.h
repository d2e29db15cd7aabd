// Resource ids of the tray program (shared by the resource script and the code).
#pragma once

#define IDI_SMALL_ICON 133
#define IDI_PROGRAM_ICON 134
#define IDI_TRAY_IDLE 139
#define IDI_TRAY_SPEECH 140
#define IDI_TRAY_FIRST_FRAME 141  // the high-confidence animation: 141 to 147
#define IDC_ACCELERATORS 116
#define IDM_ABOUT 105
#define IDD_EMERGENCY 156
#define IDC_EMERGENCY_TEXT 1105
#define IDC_EMERGENCY_DETAIL 1106
#define IDC_EMERGENCY_CANCEL 1113
#define IDC_EMERGENCY_OK 1114
