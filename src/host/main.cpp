#include <cstdio>
#include <exception>

#include "host/app_paths.h"
#include "platform/clock.h"
#include "store/loan_book_db.h"

int main() {
  try {
    zendra::platform::TSystemClock clock;
    const auto db_file = zendra::host::DataDir() / "loan_book.sqlite3";
    zendra::store::TLoanBookDB db(db_file, clock);
    std::printf("Zendra Loan book ready at %s\n", db_file.c_str());
    return 0;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Zendra Loan: %s\n", e.what());
    return 1;
  }
}
