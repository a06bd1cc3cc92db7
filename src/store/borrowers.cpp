// The borrower registry: register, edit, read back.
#include <algorithm>
#include <cmath>

#include "store/loan_book_db.h"
#include "store/text.h"

namespace zendra::store {
namespace {

using text::Trim;
using text::Upper;

// NaN and infinite amounts become 0 before rounding, so the clamp at zero that follows always gets
// a number.
double FiniteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

}  // namespace

// Checks run on the cleaned values before any database work: the name is trimmed, the national id
// goes through SanitizeReference and the phone through NormalizePhone, so input that cleans down
// to nothing is refused. On refusal only the message is set and nothing is written.
TSaveBorrowerResult TLoanBookDB::SaveBorrower(int32_t borrower_id, std::string_view full_name,
                                              std::string_view national_id,
                                              std::string_view phone,
                                              std::string_view business_employer,
                                              double credit_limit,
                                              std::string_view collateral_type,
                                              std::string_view collateral_desc,
                                              double collateral_value, std::string_view notes) {
  TSaveBorrowerResult result;
  const std::string name(Trim(full_name));
  const std::string nid = SanitizeReference(national_id, true);
  const std::string phone_stored = NormalizePhone(phone);
  if (name.empty()) {
    result.message = "Borrower full name is required.";
    return result;
  }
  if (nid.empty()) {
    result.message = "Borrower National ID or Passport number is required.";
    return result;
  }
  if (phone_stored.empty()) {
    result.message = "Borrower phone number is required.";
    return result;
  }
  std::string business(Trim(business_employer));
  // A blank employer is stored as "Self-Employed" rather than refused.
  if (business.empty()) business = "Self-Employed";
  // Amounts are rounded and clamped at zero, so -500 and NaN are both stored as 0.
  const double limit = std::max(0.0, RoundMoney(FiniteOrZero(credit_limit)));
  const double value = std::max(0.0, RoundMoney(FiniteOrZero(collateral_value)));
  const std::string type = NormalizeCollateralType(collateral_type);

  TTransaction tx(conn_);
  int32_t edit_id = 0;
  std::string code;
  // An id that matches no row leaves edit_id at 0, so the borrower is inserted as new and the
  // national-id lookup below is not tried.
  if (borrower_id > 0) {
    TSqlStatement q(conn_, "SELECT borrower_code FROM borrowers WHERE id = :id LIMIT 1;");
    q.Bind(":id", borrower_id);
    if (q.Step()) {
      edit_id = borrower_id;
      code = q.Text("borrower_code");
    }
  } else {
    // The same national id registered twice updates the first registration.
    TSqlStatement q(conn_,
                    "SELECT id, borrower_code FROM borrowers WHERE UPPER(national_id) = :nid "
                    "LIMIT 1;");
    // Both sides are upper-cased, so "a123" finds a stored "A123" through the UPPER(national_id)
    // index.
    q.Bind(":nid", Upper(nid));
    if (q.Step()) {
      edit_id = q.Int("id");
      code = q.Text("borrower_code");
    }
  }

  if (edit_id == 0) {
    // A code without a year, numbered from the borrowers table's largest id plus one and skipping
    // any code already used.
    code = NextCode("BRW", "borrowers", "borrower_code", false);
    TSqlStatement st(conn_,
                     "INSERT INTO borrowers (borrower_code, full_name, national_id, phone, "
                     "business_employer, credit_limit_kes, collateral_type, collateral_desc, "
                     "collateral_value_kes, notes, created_at) VALUES (:bc, :fn, :nid, :ph, :bz, "
                     ":cl, :ct, :cd, :cv, :nt, :ca);");
    st.Bind(":bc", code)
        .Bind(":fn", name)
        .Bind(":nid", nid)
        .Bind(":ph", phone_stored)
        .Bind(":bz", business)
        .Bind(":cl", limit)
        .Bind(":ct", type)
        .Bind(":cd", Trim(collateral_desc))
        .Bind(":cv", value)
        .Bind(":nt", Trim(notes))
        .Bind(":ca", NowTimestamp());
    st.Run();
    edit_id = static_cast<int32_t>(conn_.LastInsertRowId());
  } else {
    // An update leaves borrower_code and created_at as they were, so a re-registration keeps its
    // first code.
    TSqlStatement st(conn_,
                     "UPDATE borrowers SET full_name = :fn, national_id = :nid, phone = :ph, "
                     "business_employer = :bz, credit_limit_kes = :cl, collateral_type = :ct, "
                     "collateral_desc = :cd, collateral_value_kes = :cv, notes = :nt "
                     "WHERE id = :id;");
    st.Bind(":fn", name)
        .Bind(":nid", nid)
        .Bind(":ph", phone_stored)
        .Bind(":bz", business)
        .Bind(":cl", limit)
        .Bind(":ct", type)
        .Bind(":cd", Trim(collateral_desc))
        .Bind(":cv", value)
        .Bind(":nt", Trim(notes))
        .Bind(":id", edit_id);
    st.Run();
  }
  tx.Commit();
  result.ok = true;
  result.borrower_id = edit_id;
  result.borrower_code = code;
  return result;
}

std::optional<TBorrowerRecord> TLoanBookDB::GetBorrower(int32_t id) {
  // Ids of 0 or below are refused without a query, because AUTOINCREMENT rows start at 1.
  if (id <= 0) return std::nullopt;
  TSqlStatement q(conn_, "SELECT * FROM borrowers WHERE id = :id LIMIT 1;");
  q.Bind(":id", id);
  if (!q.Step()) return std::nullopt;
  return ReadBorrowerRow(q);
}

}  // namespace zendra::store
