#include "service/http/http_date.h"

#include <cstdio>

namespace brantholm {
namespace {

constexpr std::array<const char*, 7> kDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<const char*, 12> kMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                     "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::size_t formatHttpDate(std::chrono::system_clock::time_point time, std::array<char, 32>& text) {
  using namespace std::chrono;
  const sys_days day = floor<days>(time);
  const year_month_day date{day};
  const hh_mm_ss clock{floor<seconds>(time - day)};
  const int length = std::snprintf(text.data(), text.size(), "%s, %02u %s %04d %02d:%02d:%02d GMT",
                                   kDayNames[weekday{day}.c_encoding()], static_cast<unsigned>(date.day()),
                                   kMonthNames[static_cast<unsigned>(date.month()) - 1], static_cast<int>(date.year()),
                                   static_cast<int>(clock.hours().count()), static_cast<int>(clock.minutes().count()),
                                   static_cast<int>(clock.seconds().count()));
  return static_cast<std::size_t>(length);
}

}  // namespace

std::string_view HttpDateCache::at(std::chrono::system_clock::time_point time) {
  const auto second = std::chrono::floor<std::chrono::seconds>(time);
  if (second != second_) {
    size_ = formatHttpDate(time, text_);
    second_ = second;
  }
  return {text_.data(), size_};
}

}  // namespace brantholm
