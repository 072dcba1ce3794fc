// The lines the updater shows, shared by the window and the console program.
#pragma once

namespace StatusText {
constexpr const char* SwitchOn = "Switch on Tavro";
constexpr const char* Ready = "Ready to program";
constexpr const char* NotActive = "Bootloader not active";
constexpr const char* NoContainer = "Cannot locate code data";
constexpr const char* Sending = "Sending new Tavro firmware...";
constexpr const char* WriteFailed = "Program write failed - please repeat";
constexpr const char* const Loaded[5] = {"New Firmware is loaded.", "Finished...", "Disconnect RS232 link from device",
                                         "and restart device to verify operation.", "Repeat programming if required."};
// After the write, what the radio's own answer showed.
constexpr const char* CheckDiffers = "Check failed: the radio holds something other than what was written.";
constexpr const char* CheckedNoVersion = "Checked: the radio holds what was written.";
constexpr const char* CheckNoAnswer = "Not checked: the radio did not answer. To see its version, restart it and open the update window.";
constexpr const char* CheckStopped = "Not checked: the check was stopped.";
constexpr const char* CheckPortLost = "Not checked: the port's device went away during the check.";
} // namespace StatusText
