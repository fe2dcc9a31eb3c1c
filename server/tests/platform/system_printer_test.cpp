// The system print commands: the PowerShell form (quoting, virtual printers, script text) and
// the CUPS form, and the printer list.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/system_printer.hpp"

namespace korvel::platform {
namespace {

// PowerShell accepts the curly quotes U+2018 to U+201B as single quotes too, so any of them could
// end a quoted string. Each one is doubled with itself, not turned into a plain quote, so the name
// reaches PowerShell unchanged.
TEST(PowershellQuoting, EveryKindOfSingleQuoteIsDoubled) {
    EXPECT_EQ(powershell_single_quoted("Bob's"), "Bob''s");
    EXPECT_EQ(powershell_single_quoted("a\u2018b\u2019c\u201Ad\u201Be"),
              "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be");
    // The leading quote would close the literal and let the rest run as a command. Doubled, it
    // stays one character of the text.
    EXPECT_EQ(powershell_single_quoted("'); Remove-Item C:\\ -Recurse; ('"),
              "''); Remove-Item C:\\ -Recurse; (''");
    // Double quotes, dollars and backticks mean nothing inside single quotes.
    EXPECT_EQ(powershell_single_quoted("\"$x`\u201C"), "\"$x`\u201C");
}

TEST(PowershellCommand, VirtualPrintersKeepTheDefaultController) {
    struct Case {
        const char* name;
        bool virt;
    };
    // "my-pdfprinter" shows that the match works inside a word and ignores case. An empty name
    // counts as an ordinary printer.
    const Case cases[] = {{"Microsoft Print to PDF", true}, {"OneNote (Desktop)", true},
                          {"Microsoft XPS Document Writer", true}, {"my-pdfprinter", true},
                          {"EPSON TM-T20", false}, {"", false}};
    for (const auto& c : cases) {
        Command cmd = powershell_print_command(c.name, "C:\\Temp\\t.txt");
        EXPECT_EQ(cmd.program, "powershell");
        // This has to be an ASSERT, because the lines below index up to args[3].
        ASSERT_EQ(cmd.args.size(), 4u);
        EXPECT_EQ(cmd.args[0], "-NoProfile");
        // Exactly one of the two switches is passed, which is why the argument count is four for
        // both kinds of printer.
        EXPECT_EQ(cmd.args[1], c.virt ? "-STA" : "-NonInteractive") << c.name;
        EXPECT_EQ(cmd.args[2], "-Command");
        // The newlines at both ends make the search match a whole script line.
        const std::string controller =
            "\n$doc.PrintController = New-Object System.Drawing.Printing.StandardPrintController\n";
        // Both sides are bools: the line must be missing for a virtual printer and present for any
        // other.
        EXPECT_EQ(cmd.args[3].find(controller) == std::string::npos, c.virt) << c.name;
        if (c.virt) {
            // For a virtual printer the controller line leaves an empty line behind, between the
            // quoted printer name and the font.
            EXPECT_NE(cmd.args[3].find("'\n\n$font = New-Object"), std::string::npos);
        }
    }
}

TEST(PowershellCommand, ScriptText) {
    // The path carries a plain quote and the printer name two curly ones, so the head below proves
    // that both values pass through the quoting.
    std::string s = powershell_print_script("Bar \u2019Top\u2019", "C:\\Users\\O'Neil\\korvel_print_1.txt");
    const std::string head =
        "\nAdd-Type -AssemblyName System.Drawing\n"
        "$lines = [System.IO.File]::ReadAllLines('C:\\Users\\O''Neil\\korvel_print_1.txt', "
        "[System.Text.Encoding]::UTF8)\n"
        "$doc = New-Object System.Drawing.Printing.PrintDocument\n"
        "$doc.PrinterSettings.PrinterName = 'Bar \u2019\u2019Top\u2019\u2019'\n"
        "$doc.PrintController = New-Object System.Drawing.Printing.StandardPrintController\n"
        "$font = New-Object System.Drawing.Font('Consolas', 8.5)\n"
        "$lineIdx = 0\n"
        "$doc.add_PrintPage({\n"
        "    param($sender, $ev)\n";
    EXPECT_EQ(s.substr(0, head.size()), head);
    const std::string tail = "$doc.Print()\n$font.Dispose()\n$doc.Dispose()\n";
    EXPECT_EQ(s.substr(s.size() - tail.size()), tail);
    // The page loop: offset 4, line height + 1, bottom limit, carrying the index over pages.
    for (const char* part : {"$y = 4", "$font.GetHeight($ev.Graphics) + 1",
                             "$ev.PageBounds.Height -gt 50", "$ev.PageBounds.Height - 10",
                             "{ 2000 }", "[System.Drawing.Brushes]::Black, 4, $y",
                             "$script:lineIdx++", "$ev.HasMorePages = $true",
                             "$ev.HasMorePages = $false"})
        EXPECT_NE(s.find(part), std::string::npos) << part;
}

TEST(SystemPrinterList, WindowsListsThroughPowershell) {
    Command cmd = powershell_list_printers_command();
    EXPECT_EQ(cmd.program, "powershell");
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-Command",
                                                  "Get-Printer | Select-Object -ExpandProperty Name"}));
    EXPECT_EQ(kPrinterListLimit, std::chrono::seconds(10));
}

TEST(LpCommand, ArgumentVectorEndsOptionsBeforeTheFile) {
    // A printer name that looks like an option stays one argument, the value of -d. The "--" keeps
    // lp from reading the file path as an option.
    Command cmd = lp_print_command("-o evil", "/tmp/korvel_print_x.txt");
    EXPECT_EQ(cmd.program, "lp");
    EXPECT_EQ(cmd.args, (std::vector<std::string>{"-d", "-o evil", "--", "/tmp/korvel_print_x.txt"}));
    // On the platform this test runs on, the general command is the lp form.
    EXPECT_EQ(system_print_command("P", "/f").args, lp_print_command("P", "/f").args);
}

TEST(SystemPrinterList, LinesOfLpstatTrimmedAndEmptyOnFailure) {
    // The process id keeps test runs going on at the same time from overwriting each other's fake
    // lpstat.
    auto dir = std::filesystem::temp_directory_path() / ("korvel_lpstat_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    // The value is copied before setenv, which may invalidate the pointer getenv returned.
    std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("PATH", dir.c_str(), 1);

    EXPECT_TRUE(list_system_printers().empty());  // no lpstat at all

    // The script fails unless its first argument is -e, so a correct list also proves that the
    // flag was passed. The output mixes a carriage return, an empty line and padding.
    std::ofstream(dir / "lpstat") << "#!/bin/sh\n[ \"$1\" = -e ] || exit 9\n"
                                     "printf 'Office_Laser\\r\\n\\n  Kitchen-TM20 \\n'\n";
    // A new file has no execute bit. The later rewrites truncate this same file, so they keep the
    // permission.
    std::filesystem::permissions(dir / "lpstat", std::filesystem::perms::owner_all);
    EXPECT_EQ(list_system_printers(), (std::vector<std::string>{"Office_Laser", "Kitchen-TM20"}));

    std::ofstream(dir / "lpstat") << "#!/bin/sh\necho Half\nexit 1\n";
    // A non-zero exit discards "Half", although it was printed in full.
    EXPECT_TRUE(list_system_printers().empty());

    // Invalid UTF-8 in a name is replaced, not dropped with the whole list.
    std::ofstream(dir / "lpstat") << "#!/bin/sh\nprintf 'Caf\\351 Bar\\nOK\\n'\n";
    // Octal 351 is the byte E9, which starts a multi-byte sequence in UTF-8 but is followed here
    // by a space.
    EXPECT_EQ(list_system_printers(), (std::vector<std::string>{"Caf\uFFFD Bar", "OK"}));

    // A hung print service: the shell and the helper holding its pipe are both killed at the
    // limit, and the list is empty even though a name came before.
    std::ofstream(dir / "lpstat") << "#!/bin/sh\necho Early\n/bin/sleep 30\necho Late\n";
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(list_system_printers(std::chrono::milliseconds(300)).empty());
    // Ten seconds leaves room for a slow machine and is still well short of the 30 second sleep.
    // The sleep is called by full path because PATH holds only the test directory.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    // One that closes its output and runs on is held to the same limit.
    std::ofstream(dir / "lpstat") << "#!/bin/sh\nexec >&- 2>&-\n/bin/sleep 30\n";
    started = std::chrono::steady_clock::now();
    // The end of the output must not be taken for the end of the process: the wait for the exit
    // has to obey the limit as well.
    EXPECT_TRUE(list_system_printers(std::chrono::milliseconds(300)).empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

    ::setenv("PATH", old_path.c_str(), 1);
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace korvel::platform
