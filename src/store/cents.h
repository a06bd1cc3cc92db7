#pragma once

#include "store/loan_book_db.h"

namespace zendra::store {

// True when `amount` lies more than one cent above `limit` (both in KES). The difference is
// rounded to cents first: as doubles, 128.10 + 0.01 is 128.10999999999999, below 128.11, so a
// plain `amount > limit + 0.01` refuses the cent of excess the rules allow for about half of
// all amounts.
inline bool ExceedsByMoreThanACent(double amount, double limit) {
  return TLoanBookDB::RoundMoney(amount - limit) > 0.01;
}

}  // namespace zendra::store
