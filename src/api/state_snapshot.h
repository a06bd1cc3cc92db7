#pragma once

#include <string>

#include "api/json_request.h"
#include "store/loan_book_db.h"

namespace zendra::api {

// Everything the interface draws, in one document: settings, figures, progress, every
// borrower and the newest loans, repayments, penalties and activity. Rebuilt on every call;
// the caller holds the loan book lock so the snapshot never shows half a write.
std::string BuildStateJSON(store::TLoanBookDB& db);

TJson SettingsToJSON(const store::TLoanSettings& settings);

}  // namespace zendra::api
