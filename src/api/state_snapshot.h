#pragma once

#include <string>

#include "api/json_request.h"
#include "store/loan_book_db.h"

namespace zendra::api {

// Everything the interface draws, in one document: settings, figures, progress, every
// borrower and the newest loans, repayments, penalties and activity. Rebuilt on every call;
// the caller holds the loan book lock so the snapshot never shows half a write.
std::string BuildStateJSON(store::TLoanBookDB& db);
// The same document before serialisation, so the caller can serialise it after releasing
// the lock.
TJson BuildStateObject(store::TLoanBookDB& db);

TJson SettingsToJSON(const store::TLoanSettings& settings);

// One row of the loans table as the interface lists it, with days past due, the overdue
// flag and the PAR bucket worked out against `today`.
TJson LoanRowToJSON(const store::TSqlStatement& row, store::TDate today);

}  // namespace zendra::api
