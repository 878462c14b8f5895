# The three configuration dialogs, the shortcut editor and the Qt key translation they share
# with the main window's key handler.
target_sources(lumbrel_forms PRIVATE
    ${CMAKE_CURRENT_LIST_DIR}/f_ConfigFiles.cpp
    ${CMAKE_CURRENT_LIST_DIR}/f_ConfigPage.cpp
    ${CMAKE_CURRENT_LIST_DIR}/f_KeyCommandEdit.cpp
    ${CMAKE_CURRENT_LIST_DIR}/f_KeyCommands.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_DlgCommon.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_DlgHotKey.cpp
    ${CMAKE_CURRENT_LIST_DIR}/u_QtKeys.cpp)
