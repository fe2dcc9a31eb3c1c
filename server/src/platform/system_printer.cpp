/*
 * Builds the argument lists that make the operating system print a ticket file or name its
 * printers. Text from the caller enters the PowerShell script only through
 * powershell_single_quoted, between the quotes of a literal; lp gets it as separate arguments. The
 * print builders return a Command for the caller to run, while list_system_printers runs its own
 * and waits. The platform is picked at compile time in system_print_command and
 * list_printers_command.
 */
#include "platform/system_printer.hpp"

#include "records/utf8.hpp"
#include "util/handler_helpers.hpp"
#include "util/text.hpp"

namespace korvel::platform {

namespace {

// The UTF-8 forms of the typographic single quotes PowerShell also ends a string with.
constexpr std::string_view kQuoteForms[] = {"\xE2\x80\x98", "\xE2\x80\x99", "\xE2\x80\x9A",
                                            "\xE2\x80\x9B"};

}  // namespace

std::string powershell_single_quoted(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    std::size_t i = 0;
    while (i < text.size()) {
        if (text[i] == '\'') {
            out += "''";
            ++i;
            continue;
        }
        bool matched = false;
        for (auto q : kQuoteForms) {
            // Near the end substr returns fewer bytes than the form has, so a sequence cut short
            // does not match and its bytes are copied one by one below.
            if (text.substr(i, q.size()) == q) {
                out += q;
                out += q;
                i += q.size();
                matched = true;
                break;
            }
        }
        if (!matched) out += text[i++];
    }
    return out;
}

bool is_virtual_printer(std::string_view printer_name) {
    std::string lower = util::ascii_lower(printer_name);
    return lower.find("pdf") != std::string::npos || lower.find("xps") != std::string::npos ||
           lower.find("onenote") != std::string::npos;
}

std::string powershell_print_script(std::string_view printer_name, std::string_view path) {
    const bool virt = is_virtual_printer(printer_name);
    std::string s;
    s += "\n";
    s += "Add-Type -AssemblyName System.Drawing\n";
    s += "$lines = [System.IO.File]::ReadAllLines('" + powershell_single_quoted(path) +
         "', [System.Text.Encoding]::UTF8)\n";
    s += "$doc = New-Object System.Drawing.Printing.PrintDocument\n";
    s += "$doc.PrinterSettings.PrinterName = '" + powershell_single_quoted(printer_name) + "'\n";
    // Without the StandardPrintController line PrintDocument uses its default controller, which
    // shows a status dialog; virtual printers keep that one.
    s += virt ? "\n"
              : "$doc.PrintController = New-Object "
                "System.Drawing.Printing.StandardPrintController\n";
    s += "$font = New-Object System.Drawing.Font('Consolas', 8.5)\n";
    // The PrintPage handler runs once per page, so the position lives outside it, at script scope:
    // a new page goes on after the last line drawn.
    s += "$lineIdx = 0\n";
    s += "$doc.add_PrintPage({\n";
    s += "    param($sender, $ev)\n";
    s += "    $y = 4\n";
    s += "    $lineHeight = $font.GetHeight($ev.Graphics) + 1\n";
    // A page height of 1100 gives a bottom of 1090; a height of 50 or less is ignored and gives
    // 2000.
    s += "    $bottom = if ($ev.PageBounds.Height -gt 50) { $ev.PageBounds.Height - 10 } else "
         "{ 2000 }\n";
    s += "    while ($script:lineIdx -lt $lines.Length) {\n";
    s += "        $ev.Graphics.DrawString($lines[$script:lineIdx], $font, "
         "[System.Drawing.Brushes]::Black, 4, $y)\n";
    s += "        $y += $lineHeight\n";
    s += "        $script:lineIdx++\n";
    // Tested after a line is drawn, so a page too short for two lines still moves the index on and
    // the job comes to an end.
    s += "        if (($y + $lineHeight) -gt $bottom) {\n";
    s += "            $ev.HasMorePages = $true\n";
    s += "            return\n";
    s += "        }\n";
    s += "    }\n";
    s += "    $ev.HasMorePages = $false\n";
    s += "})\n";
    s += "$doc.Print()\n";
    s += "$font.Dispose()\n";
    s += "$doc.Dispose()\n";
    return s;
}

Command powershell_print_command(std::string_view printer_name, std::string_view path) {
    return Command{"powershell",
                   {"-NoProfile", is_virtual_printer(printer_name) ? "-STA" : "-NonInteractive",
                    "-Command", powershell_print_script(printer_name, path)}};
}

Command lp_print_command(std::string_view printer_name, std::string_view path) {
    // The "--" ends the options, so a path that starts with "-" is still taken as a file.
    return Command{"lp", {"-d", std::string(printer_name), "--", std::string(path)}};
}

Command system_print_command(std::string_view printer_name, std::string_view path) {
#ifdef _WIN32
    return powershell_print_command(printer_name, path);
#else
    return lp_print_command(printer_name, path);
#endif
}

Command powershell_list_printers_command() {
    return Command{"powershell",
                   {"-NoProfile", "-NonInteractive", "-Command",
                    "Get-Printer | Select-Object -ExpandProperty Name"}};
}

Command list_printers_command() {
#ifdef _WIN32
    return powershell_list_printers_command();
#else
    return Command{"lpstat", {"-e"}};
#endif
}

std::vector<std::string> list_system_printers(std::chrono::milliseconds limit) {
    auto out = run_process(list_printers_command(), true, limit);
    // Output of a run that failed or was cut off is dropped whole, so a caller does not get half a
    // list.
    if (!out.started || out.timed_out || out.exit_code != 0) return {};
    return util::split_trimmed(records::utf8_lossy(out.stdout_text));
}

}  // namespace korvel::platform
