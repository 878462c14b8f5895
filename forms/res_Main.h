// Resource texts of the main window.
#pragma once

namespace res_Main
{

inline constexpr const char *AppTitle = "Lumbrel";
inline constexpr const char *ServerSettings = "Server Settings";
inline constexpr const char *AutoStartServer = "Activate Web &Server when Server Launches";
inline constexpr const char *ServerPort = "Server &Port:";
inline constexpr const char *ConfFiles = "&Configure Served Video Files...";
inline constexpr const char *ConfigPage = "Configure &Web Page Settings...";
inline constexpr const char *KeyCommands = "Configure &Key Commands...";
/// The button's caption until the first show replaces it.
inline constexpr const char *ActivateInitial = "Activate";
inline constexpr const char *Activate = "&Activate";
inline constexpr const char *Deactivate = "De&activate";
inline constexpr const char *ServerActive = "Server Active";
inline constexpr const char *ServerNotActive = "Server Not Active";

} // namespace res_Main
