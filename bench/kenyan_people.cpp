// Name, phone, trade and collateral tables for generated books.
#include "bench/kenyan_people.h"

#include <cmath>

#include <fmt/format.h>

namespace zendra::bench {
namespace {

// Pulls successive choices out of one random number.
class TDraw {
 public:
  // The seed is the whole state, and each Below call uses up part of it. So what a Make function
  // returns depends on how many draws came before, and in which statements they were made.
  explicit TDraw(uint64_t random) : rest_(random) {}
  // Returns rest_ mod n, a value from 0 to n-1. It then mixes the quotient with a multiple of the
  // state, so the next draw is not simply the next base-n digit. n must not be zero. Example: with
  // rest_ 10 and n 3 it returns 1, and the state becomes 3 XOR (10 times the constant), wrapping
  // modulo 2^64.
  uint64_t Below(uint64_t n) {
    const uint64_t value = rest_ % n;
    rest_ = rest_ / n ^ (rest_ * 0x9E3779B97F4A7C15ULL);
    return value;
  }
  // N comes from the array type, so the index from Below(N) always falls inside the table. A
  // pointer in place of an array would not compile.
  template <typename T, size_t N>
  const T& Pick(const T (&items)[N]) {
    return items[Below(N)];
  }

 private:
  uint64_t rest_;
};

// Every full name starts with one of these. The remaining positions come from kCommunityNames.
constexpr const char* kGivenNames[] = {
    "John",   "Mary",   "Peter",    "Grace",    "James",   "Faith",  "Joseph",   "Mercy",
    "David",  "Esther", "Samuel",   "Jane",     "Daniel",  "Ann",    "Paul",     "Lucy",
    "Brian",  "Winnie", "Kevin",    "Caroline", "Dennis",  "Purity", "Collins",  "Beatrice",
    "Moses",  "Eunice", "Stephen",  "Naomi",    "Francis", "Joyce",  "Evans",    "Sharon",
    "Victor", "Gladys", "Geoffrey", "Lilian",   "Patrick", "Janet",  "Alex",     "Agnes",
    "Hassan", "Amina",  "Omar",     "Halima",   "Ali",     "Fatuma", "Salim",    "Zawadi",
    "Edwin",  "Violet", "Felix",    "Rose",     "Kennedy", "Emily",  "Wycliffe", "Nancy"};

// Names from the Kikuyu, Luo, Kalenjin, Luhya, Kamba, Kisii, Meru, coastal and Somali
// communities: given names in the middle, family names last.
constexpr const char* kCommunityNames[] = {
    "Wanjiru", "Wambui",    "Njeri",   "Wairimu", "Muthoni",  "Nyambura",  "Kamau",    "Mwangi",
    "Njoroge", "Kariuki",   "Kimani",  "Maina",   "Gitau",    "Githinji",  "Macharia", "Chege",
    "Karanja", "Ndungu",    "Otieno",  "Ochieng", "Onyango",  "Omondi",    "Odhiambo", "Owino",
    "Okoth",   "Akinyi",    "Atieno",  "Achieng", "Awuor",    "Adhiambo",  "Kiprono",  "Kiptoo",
    "Kibet",   "Kiprotich", "Rotich",  "Koech",   "Langat",   "Cheruiyot", "Chebet",   "Jeptoo",
    "Korir",   "Kosgei",    "Wafula",  "Wekesa",  "Barasa",   "Simiyu",    "Nafula",   "Nekesa",
    "Wanyama", "Mutua",     "Musyoka", "Mwende",  "Kioko",    "Mutiso",    "Nzioka",   "Moraa",
    "Nyaboke", "Kerubo",    "Ombati",  "Mokaya",  "Nyakundi", "Kirimi",    "Mugambi",  "Kinyua",
    "Juma",    "Said",      "Mohamed", "Abdi",    "Mwinyi",   "Kahindi",   "Katana",   "Kazungu",
    "Baya",    "Ruto",      "Nyaga",   "Mugo",    "Kiplagat", "Muriuki",   "Wachira",  "Gathoni"};

// Safaricom and Airtel prefixes after the 07.
constexpr int kMobilePrefixes[] = {10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23,
                                   24, 25, 26, 27, 28, 29, 40, 41, 42, 43, 45, 46, 48, 57,
                                   58, 59, 68, 69, 90, 91, 92, 93, 94, 95, 96, 97, 98, 99,
                                   30, 31, 33, 35, 38, 50, 52, 56, 62, 80, 85, 86};

// MakeBusiness pairs each trade with a place from kPlaces, written as "trade, place".
constexpr const char* kTrades[] = {
    "Mama Mboga stall",  "Boda boda rider", "M-Pesa agent",      "Beauty salon",
    "Tailoring shop",    "Hardware shop",   "Dairy farmer",      "Matatu owner",
    "Posho mill",        "Fish trader",     "Mitumba seller",    "Butchery",
    "Chemist",           "Cyber cafe",      "Cereal trader",     "Jua kali welder",
    "Shoe repair",       "Poultry farmer",  "Hotel and kibanda", "Wholesale duka",
    "Secondhand phones", "Barber shop",     "Charcoal dealer",   "Grocery kiosk"};

constexpr const char* kPlaces[] = {
    "Gikomba",  "Kawangware", "Eastleigh", "Githurai", "Kibera", "Kariobangi", "Toi Market",
    "Thika",    "Kiambu",     "Nakuru",    "Eldoret",  "Kisumu", "Kakamega",   "Bungoma",
    "Machakos", "Kitui",      "Nyeri",     "Meru",     "Embu",   "Kisii",      "Kericho",
    "Mombasa",  "Malindi",    "Kitale",    "Naivasha", "Ruiru",  "Rongai",     "Kitengela"};

// Employers are returned alone, with no place added.
constexpr const char* kEmployers[] = {
    "Teachers Service Commission",  "Kenya Power",           "Nairobi County Government",
    "Kenyatta National Hospital",   "Kenya Pipeline",        "Bidco Africa",
    "Kenya Tea Development Agency", "Mumias Sugar",          "Safaricom dealer",
    "National Police Service",      "Kenya Ports Authority", "Brookside Dairy"};

// The vehicle model that starts a Logbook description, followed by a generated plate.
constexpr const char* kVehicles[] = {
    "Toyota Probox",       "Toyota Fielder",        "Nissan Note",
    "Toyota Hiace matatu", "Isuzu NQR lorry",       "Mazda Demio",
    "TVS boda boda",       "Bajaj Boxer boda boda", "Subaru Forester"};

// Both Electronics and Household/Stock draw from this table. The same item can therefore appear
// under either type, with a different value range.
constexpr const char* kGoods[] = {"Samsung 43-inch TV and sound system",
                                  "Hotpoint fridge",
                                  "Shop stock: cereals and sugar",
                                  "Sofa set and dining table",
                                  "Posho mill machine",
                                  "Solar panels and inverter",
                                  "Sewing machines (3)",
                                  "Salon dryers and chairs"};

// LoanOfficer picks one of these six entries with equal chance. The last entry is a title rather
// than a name.
constexpr const char* kOfficers[] = {"Grace Wanjiru", "Kevin Otieno", "Faith Chebet",
                                     "Brian Mutua",   "Amina Hassan", "Loan Officer"};

// Rounds to the nearest multiple of step, with halves going away from zero as std::round does. For
// example, RoundTo(152'499, 5'000) gives 150'000 and RoundTo(152'500, 5'000) gives 155'000.
double RoundTo(double value, double step) { return step * std::round(value / step); }

}  // namespace

TPerson MakePerson(uint64_t random) {
  TDraw d(random);
  TPerson person;
  // One draw in three (Below(3) == 0) gives three names: a given name and two community names. The
  // others give two. The condition is drawn before either branch runs, so it always takes the
  // first part of the seed.
  person.full_name = d.Below(3) == 0
                         ? fmt::format("{} {} {}", d.Pick(kGivenNames), d.Pick(kCommunityNames),
                                       d.Pick(kCommunityNames))
                         : fmt::format("{} {}", d.Pick(kGivenNames), d.Pick(kCommunityNames));
  // Every prefix has two digits, so {:02d} never pads it. A phone is 07, this prefix and six more
  // digits.
  const int prefix = d.Pick(kMobilePrefixes);
  // Any number below a million. Each format zero-pads it to six digits, so a short value such as
  // 3'456 keeps its width.
  const auto rest = static_cast<int>(d.Below(1'000'000));
  // Four equally likely ways of writing the same number. With prefix 12 and rest 3'456 they are
  // 0712003456, +254712003456, 0712 003 456 and 254 712 003 456.
  switch (d.Below(4)) {
    case 0:
      person.phone = fmt::format("07{:02d}{:06d}", prefix, rest);
      break;
    case 1:
      person.phone = fmt::format("+2547{:02d}{:06d}", prefix, rest);
      break;
    case 2:
      person.phone = fmt::format("07{:02d} {:03d} {:03d}", prefix, rest / 1'000, rest % 1'000);
      break;
    default:
      person.phone = fmt::format("254 7{:02d} {:03d} {:03d}", prefix, rest / 1'000, rest % 1'000);
      break;
  }
  return person;
}

std::string MakeBusiness(uint64_t random) {
  TDraw d(random);
  // One business in five is an employer, returned alone. The rest read as trade and place, e.g.
  // "Posho mill, Thika".
  if (d.Below(5) == 0) return d.Pick(kEmployers);
  return fmt::format("{}, {}", d.Pick(kTrades), d.Pick(kPlaces));
}

TCollateral MakeCollateral(uint64_t random) {
  TDraw d(random);
  // kind runs from 0 to 19 and sets the odds: half Guarantor, 3 in 20 Logbook, 1 in 20 Title Deed,
  // 2 in 20 Electronics and 4 in 20 Household/Stock.
  const uint64_t kind = d.Below(20);
  TCollateral c;
  if (kind < 10) {
    // A guarantor gets no description, and value_kes stays 0.
    c.type = "Guarantor";
  } else if (kind < 13) {
    c.type = "Logbook";
    // The plate is K, then a letter from C to F, two letters from A to Z, a space, three
    // zero-padded digits and a letter, e.g. KDAB 007X.
    c.description =
        fmt::format("{} K{}{}{} {:03d}{}", d.Pick(kVehicles), static_cast<char>('C' + d.Below(4)),
                    static_cast<char>('A' + d.Below(26)), static_cast<char>('A' + d.Below(26)),
                    d.Below(1000), static_cast<char>('A' + d.Below(26)));
    // Before rounding the value runs from 150'000 to 2'499'999; rounded to 5'000 it runs from
    // 150'000 to 2'500'000. For example, an offset of 1'234'567 gives 1'384'567, which rounds to
    // 1'385'000.
    c.value_kes = RoundTo(150'000.0 + static_cast<double>(d.Below(2'350'000)), 5'000);
  } else if (kind < 14) {
    c.type = "Title Deed";
    // Plot numbers run from 1'000 to 30'999, over 0 to 899.
    c.description = fmt::format("Plot LR No. {}/{}, {}", 1'000 + d.Below(30'000), d.Below(900),
                                d.Pick(kPlaces));
    // 800'000 to 8'000'000 in steps of 50'000.
    c.value_kes = RoundTo(800'000.0 + static_cast<double>(d.Below(7'200'000)), 50'000);
  } else if (kind < 16) {
    c.type = "Electronics";
    c.description = d.Pick(kGoods);
    // 15'000 to 150'000 in steps of 500.
    c.value_kes = RoundTo(15'000.0 + static_cast<double>(d.Below(135'000)), 500);
  } else {
    c.type = "Household/Stock";
    c.description = d.Pick(kGoods);
    // 30'000 to 300'000 in steps of 1'000.
    c.value_kes = RoundTo(30'000.0 + static_cast<double>(d.Below(270'000)), 1'000);
  }
  return c;
}

std::string LoanOfficer(uint64_t random) {
  TDraw d(random);
  return d.Pick(kOfficers);
}

}  // namespace zendra::bench
