/* Resource and control ids of the dialog program; read by windres and C++. */
#pragma once

#define IDD_MAIN 101
#define IDD_ABOUT 105
#define IDD_FILE_PANE 110
#define IDD_VERSION_PANE 112
#define IDI_APP 103
#define IDS_ABOUT 106

/* Main dialog, 101 */
#define IDC_ADAPTER 1001
#define IDC_STATUS 1003
#define IDC_PROGRESS 1021
#define IDC_OUTPUT_LABEL 1022
#define IDC_OUTPUT 1023
#define IDC_START 1031
#define IDC_GET_FW_VERSION 1033
#define IDC_REFRESH 1056
#define IDC_ADAPTER_LABEL 1059
#define IDC_STATUS_LABEL 1060

/* File pane, 110 */
#define IDC_FILE_GROUP 1002
#define IDC_DRIVER_LABEL 1007
#define IDC_DRIVER_PATH 1008
#define IDC_DRIVER_BROWSE 1009
#define IDC_FW_LABEL 1010
#define IDC_FW_PATH 1011
#define IDC_FW_BROWSE 1012

/* Version pane, 112 */
#define IDC_CURRENT_LABEL 1061
#define IDC_NEW_LABEL 1008
#define IDC_CURRENT_VALUE 1009
#define IDC_NEW_VALUE 1010

/* About, 105 */
#define IDC_ABOUT_VERSION 1060
#define IDC_ABOUT_ICON 1070
#define IDC_ABOUT_LINE 1071
