#pragma once

#include <cstdint>
#include <string>

namespace zendra::bench {

// The people and things of a generated book, each drawn from a 64-bit random number so the
// same number always gives the same answer.

struct TPerson {
  std::string full_name;  // two or three names from across Kenya's communities
  std::string phone;      // a Kenyan mobile number (07xx), written in one of the ways clerks do
};
TPerson MakePerson(uint64_t random);

// A business or employer, with the place it trades from.
std::string MakeBusiness(uint64_t random);

struct TCollateral {
  std::string type;         // as the store names them: Guarantor, Logbook, Title Deed ...
  std::string description;  // a number plate, a plot number, the items pledged
  double value_kes = 0;
};
TCollateral MakeCollateral(uint64_t random);

// One of the lender's officers, who disburse loans and take cash and bank payments.
std::string LoanOfficer(uint64_t random);

}  // namespace zendra::bench
