#pragma once
// System printers: printers known to the operating system by name, printed to by handing a
// ticket file to the system's print command. On Windows that is Windows PowerShell with a short
// System.Drawing script; on Linux it is CUPS (`lp`). The PowerShell form is built on every
// platform so that its quoting can be checked anywhere.

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.hpp"

namespace korvel::platform {

// Doubles every character that PowerShell reads as a single quote (U+0027, U+2018, U+2019,
// U+201A, U+201B), so that the text can stand inside a single-quoted PowerShell string.
std::string powershell_single_quoted(std::string_view text);

// PDF, XPS and OneNote printers: the ASCII-lowered name contains "pdf", "xps" or "onenote".
// They keep PowerShell's default print controller and need a single-threaded apartment.
bool is_virtual_printer(std::string_view printer_name);

// The PowerShell script that prints the UTF-8 lines of the file at `path` on the printer.
std::string powershell_print_script(std::string_view printer_name, std::string_view path);

// "powershell" -NoProfile (-NonInteractive | -STA) -Command <script>.
Command powershell_print_command(std::string_view printer_name, std::string_view path);

// "lp" -d <printer name> -- <path>.
Command lp_print_command(std::string_view printer_name, std::string_view path);

// The command that prints the file on this platform's system printer of that name.
Command system_print_command(std::string_view printer_name, std::string_view path);

// How long the printer list may take: a hung print service must not hold a thread longer.
inline constexpr std::chrono::milliseconds kPrinterListLimit{10'000};

// "powershell" -NoProfile -NonInteractive -Command "Get-Printer | Select-Object -ExpandProperty Name".
Command powershell_list_printers_command();

// The command that lists this platform's system printers: PowerShell on Windows, `lpstat -e`
// elsewhere.
Command list_printers_command();

// Names of the system printers (one per line of the list command's output, read as UTF-8 with
// invalid sequences replaced, trimmed, blanks skipped, in output order); empty when the
// command is missing, fails or runs past `limit` (it is killed then). Blocks while it runs.
std::vector<std::string> list_system_printers(std::chrono::milliseconds limit = kPrinterListLimit);

}  // namespace korvel::platform
