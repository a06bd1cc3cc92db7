#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace zendra::support {

// The rules a loan book must keep whatever happened to the program that wrote it (a crash,
// concurrent clients, bad input). Reads `db_file` through a read-only connection of its own,
// in one read transaction, so it sees one committed state even while the program writes.
// Money is compared in whole cents. Checked:
//   PRAGMA integrity_check and foreign_key_check;
//   per loan: balance due = principal + interest + penalties - paid (0 and at most a cent
//   apart when closed), total paid = the three paid parts, no part paid beyond what is owed,
//   the paid parts equal the sums of the loan's repayment allocations, the penalty total
//   equals the sum of its penalty rows, the status is ACTIVE (owing more than a cent, no
//   closing time) or CLOSED (balance 0, a closing time);
//   per repayment: the allocations add up to the amount;
//   no two repayments share a receipt number or a non-empty reference (any letter case).
// Returns one readable sentence per violation; empty when the book is sound.
std::vector<std::string> CheckBookInvariants(const std::filesystem::path& db_file);

// The violations as one text for a test failure message.
std::string JoinViolations(const std::vector<std::string>& violations);

}  // namespace zendra::support
