#pragma once
// Print jobs: one ticket text for one printer target, delivered by a detached task. Network
// printers get raw ESC/POS bytes over TCP; any other target is a system printer name and gets
// the ticket through the platform's print command (platform/system_printer.hpp). There is no
// queue and no retry: every job ends with exactly one line on the log target
// `korvel_pos::printer` (printer.log), and its caller never learns the outcome.

#include <string>
#include <string_view>

namespace korvel::printer {

struct PrintJob {
    std::string printer;  // the target exactly as the caller passed it
    std::string text;     // UTF-8 ticket, lines separated by LF
};

// Where a job goes. For a network job `address` is the canonical socket address
// ("192.168.1.50:9100", "[fe80::10]:9100"); for a system job it is empty and the printer name
// is the target as passed in (untrimmed, prefix kept).
struct PrintTarget {
    bool network = false;
    std::string address;
};

// Classifies a target: blanks trimmed, an optional "tcp://" or "TCP://" prefix dropped, then an
// IPv4 socket address, a bracketed IPv6 socket address or a bare IPv4 address (port 9100) is a
// network printer; everything else is a system printer. Host names are never resolved.
PrintTarget classify_target(std::string_view printer);

// The ticket text in code page 857: every character the code page has as its own byte (the
// Turkish letters among them), printable ASCII and LF unchanged. A character the code page
// lacks prints as its close form: a bullet as the middle dot FA, typographic quotes and dashes
// as ASCII ones, an ellipsis as "...", wide blanks as a blank, a Latin letter without its mark,
// the lira sign as "T"; invisible format characters print as nothing; "?" only when nothing is
// close (an emoji, a Greek or Arabic letter) and for each byte that is not UTF-8. Every other
// control (C0, DEL, C1) is dropped and a tab becomes a blank, so the text cannot give the
// printer commands.
std::string to_cp857(std::string_view text);

// The whole stream of a network job: ESC @, ESC t 13, the converted text, four LF, GS V 66 0.
std::string escpos_stream(std::string_view text);

// Starts the job as a detached task and returns at once; nobody waits for it. Network jobs run
// on the printer runtime (one I/O thread started on first use), so a printer that never reads
// holds only its own job; system jobs each run on a thread of their own, because the print
// command may take as long as it likes. Safe from any thread.
void spawn_print_job(std::string printer, std::string text);

// Runs the whole job on the calling thread and returns after its log line: the body of the
// task that spawn_print_job starts, for callers that may block (and for tests).
void run_print_job(PrintJob job);

}  // namespace korvel::printer
