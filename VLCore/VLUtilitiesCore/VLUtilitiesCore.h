// VLUtilitiesCore: the application utilities below the widgets (QtCore, QtNetwork): the
// keyboard shortcut model and table, the scroll-wheel rules, the meter registry, and the
// help desk's headless half (service requests and replies, the support chain, the system
// profile, the launch marker and the crash reporter).
#pragma once

// Registers the library's defaults; calls VLBaseInit() first. Only the first call does
// anything.
void VLUtilitiesCoreInit();

namespace VLHelpDeskKey {
// The help-desk site ("https://..."); empty: no service.
inline constexpr const char *kSite = "Help Desk Site";
// The help-desk vendor's site, for the credit link.
inline constexpr const char *kVendorSite = "Help Desk Vendor Site";
inline constexpr const char *kEmail = "Help Desk Email";
inline constexpr const char *kNotifyDocumentationUpdates = "Notify Documentation Updates";
inline constexpr const char *kNotifyTutorialUpdates = "Notify Tutorial Updates";
} // namespace VLHelpDeskKey
