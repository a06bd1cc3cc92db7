#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <set>
#include <thread>

#include "suite_fixture.h"

namespace zendra::suite {
namespace {

class CustomersTest : public testing::SuiteTest {
 protected:
  TJson Save(const TJson& customer) {
    TSuiteResponse response = Post("/api/zendra/customers", customer);
    EXPECT_EQ(response.status, 200) << response.body;
    return Parse(response);
  }
  TJson Book() { return Parse(Call("GET", "/api/zendra/customers"))["customers"]; }
  std::vector<std::string> Ids() {
    std::vector<std::string> ids;
    for (const TJson& c : Book()) ids.push_back(c["id"]);
    return ids;
  }
};

TEST_F(CustomersTest, SaveBuildsTheCustomerInFixedOrder) {
  clock_.Set(platform::TLocalTime{2025, 3, 1, 9, 5, 7, 42});
  TJson answer = Save(TJson{{"name", "  Wanjiru Kamau "},
                            {"phone", " 0712 345 678 "},
                            {"email", "w@example.co.ke "},
                            {"kraPin", " a123456789z"},
                            {"address", " Kisumu "},
                            {"nfcTag", "04:a2:ff"},
                            {"notes", " pays Fridays "},
                            {"extra", "dropped"}});
  EXPECT_EQ(answer["message"], "Customer saved for instant recall!");
  EXPECT_EQ(answer["customer"].dump(),
            R"({"id":"CUST-20250301090507042","name":"Wanjiru Kamau","phone":"0712 345 678",)"
            R"("email":"w@example.co.ke","kraPin":"A123456789Z","address":"Kisumu",)"
            R"("nfcTag":"04:A2:FF","notes":"pays Fridays","updatedAt":"2025-03-01 09:05:07"})");
  EXPECT_EQ(answer["customers"].size(), 1u);

  TSuiteResponse nameless = Post("/api/zendra/customers", TJson{{"name", "  "}, {"phone", "07"}});
  EXPECT_EQ(nameless.status, 422);
  EXPECT_EQ(nameless.body, R"({"ok":false,"error":"Enter customer name."})");
  EXPECT_EQ(Book().size(), 1u);
}

TEST_F(CustomersTest, SameNameAndPhoneReplacesWhateverTheId) {
  Save(TJson{{"id", "C1"}, {"name", "Otieno"}, {"phone", "0711"}});
  Save(TJson{{"id", "C2"}, {"name", "Achieng"}, {"phone", "0722"}});
  // Same person typed in other letter case, under another id: replaces C1.
  Save(TJson{{"id", "C3"}, {"name", "OTIENO"}, {"phone", "0711"}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C3", "C2"}));
  // Same name, other phone: a different customer.
  Save(TJson{{"id", "C4"}, {"name", "otieno"}, {"phone", "0711 "}});  // trimmed: same phone
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C4", "C2"}));
  Save(TJson{{"id", "C5"}, {"name", "Otieno"}, {"phone", "+254711"}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C5", "C4", "C2"}));
  // An existing id is replaced and moves to the front.
  Save(TJson{{"id", "C2"}, {"name", "Achieng Odhiambo"}, {"phone", "0722"}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C2", "C5", "C4"}));
  EXPECT_EQ(Book()[0]["name"], "Achieng Odhiambo");
}

TEST_F(CustomersTest, DeleteByQueryOrByPostAction) {
  Save(TJson{{"id", "C1"}, {"name", "A"}});
  Save(TJson{{"id", "C2"}, {"name", "B"}});
  Save(TJson{{"id", "C3"}, {"name", "C"}});
  // DELETE reads the id from the query only; a body is not read.
  EXPECT_EQ(Parse(Call("DELETE", "/api/zendra/customers", R"({"id":"C1"})"))["customers"].size(),
            3u);
  TSuiteResponse removed = Call("DELETE", "/api/zendra/customers", "", "id=C2");
  EXPECT_EQ(Parse(removed)["ok"], true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C3", "C1"}));
  // POST with action DELETE in capitals and the id in the body.
  Post("/api/zendra/customers", TJson{{"action", "DELETE"}, {"id", " C3 "}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C1"}));
  // An id that matches nothing still answers ok.
  EXPECT_EQ(Parse(Call("DELETE", "/api/zendra/customers", "", "id=NOPE"))["ok"], true);
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C1"}));
}

TEST_F(CustomersTest, MalformedBookReadsEmptyAndIsReplacedWholeAtNextSave) {
  WriteStore("zendra_customers.json", "[1, 2");
  EXPECT_EQ(Book(), TJson::array());
  EXPECT_EQ(support::ReadFile(Data("zendra_customers.json")), "[1, 2");
  Save(TJson{{"id", "C1"}, {"name", "Njeri"}});
  TJson stored = ReadStore("zendra_customers.json");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0]["id"], "C1");

  // Elements that are not objects are dropped at the next save.
  WriteStore("zendra_customers.json", R"([7, {"id":"C9","name":"Old"}, "x"])");
  Save(TJson{{"id", "C1"}, {"name", "Njeri"}});
  EXPECT_EQ(Ids(), (std::vector<std::string>{"C1", "C9"}));

  namespace fs = std::filesystem;
  EXPECT_EQ(fs::status(Data("zendra_customers.json")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CustomersTest, IdsMadeInTheSameMillisecondStayDistinct) {
  const TJson first = Save(TJson{{"name", "Kip"}, {"phone", "1"}})["customer"];
  const TJson second = Save(TJson{{"name", "Chebet"}, {"phone", "2"}})["customer"];
  EXPECT_EQ(first["id"], "CUST-20250301090000000");
  EXPECT_EQ(second["id"], "CUST-20250301090000001");
  EXPECT_EQ(Book().size(), 2u);
  // An id already in the book is passed over too.
  manager_.reset();  // a restarted program has forgotten the last id it made
  Save(TJson{{"id", "CUST-20250301090000002"}, {"name", "Given"}});
  const TJson third = Save(TJson{{"name", "Mutua"}, {"phone", "3"}})["customer"];
  EXPECT_EQ(third["id"], "CUST-20250301090000003");
}

TEST_F(CustomersTest, TwoHundredParallelSavesLeaveTwoHundredCustomers) {
  Manager();
  constexpr int kThreads = 20, kEach = 10;
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const int n = t * kEach + i;
        TSuiteResponse response =
            Post("/api/zendra/customers",
                 TJson{{"name", "Customer " + std::to_string(n)}, {"phone", std::to_string(n)}});
        if (response.status != 200) ++failures;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures.load(), 0);
  const TJson stored = ReadStore("zendra_customers.json");
  ASSERT_EQ(stored.size(), 200u);
  std::set<std::string> names, ids;
  for (const TJson& c : stored) {
    names.insert(c["name"].get<std::string>());
    ids.insert(c["id"].get<std::string>());
  }
  EXPECT_EQ(names.size(), 200u);
  EXPECT_EQ(ids.size(), 200u);
}

TEST_F(CustomersTest, BusinessProfileKeepsTextMembersOnly) {
  TJson empty = Parse(Call("GET", "/api/zendra/business-profile"));
  EXPECT_EQ(empty.dump(), R"({"ok":true,"profile":{}})");

  TSuiteResponse saved = Post("/api/zendra/business-profile",
                              TJson{{"businessName", " Duka Bora "},
                                    {"kraPin", "P051234567X"},
                                    {"branches", 3},
                                    {"_zndToken", "ZNDSESS-0123456789ABCDEF01234567"}});
  EXPECT_EQ(saved.body,
            R"({"ok":true,"profile":{"businessName":"Duka Bora","kraPin":"P051234567X",)"
            R"("branches":""},"message":"Business details & Tax PIN saved."})");
  // Members the next save does not name stay.
  Post("/api/zendra/business-profile", TJson{{"kraPin", "P000000000A"}});
  EXPECT_EQ(ReadStore("zendra_business.json").dump(),
            R"({"businessName":"Duka Bora","kraPin":"P000000000A","branches":""})");
  EXPECT_EQ(Parse(Call("GET", "/api/zendra/info"))["businessProfile"]["businessName"], "Duka Bora");
}

}  // namespace
}  // namespace zendra::suite
