// The demo catalogue in SQLite: built once from the generated stations, then queried by the
// API routes. Every query binds its values as parameters; only fixed SQL fragments are joined.
#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tools/devcloud/catalogue_data.h"

struct sqlite3;

namespace tavirel::devcloud {

// A request the API refuses: answered with `status` and the error envelope.
class ApiFailure : public std::runtime_error {
 public:
  ApiFailure(int status, std::string code, const std::string& message)
      : std::runtime_error(message), status_(status), code_(std::move(code)) {}
  int status() const { return status_; }
  const std::string& code() const { return code_; }

 private:
  int status_;
  std::string code_;
};

constexpr int kMaxPageSize = 100;
// A search without any filter that matches more than this many stations is "too broad".
constexpr int kTooBroadThreshold = 500;
constexpr double kDefaultRadiusKm = 200;
constexpr double kMaxRadiusKm = 20000;
constexpr std::size_t kMaxBatchIds = 500;

struct StationQuery {
  std::string q;  // substring of the name or of a tag, any case
  std::string country;
  std::string language;
  std::string tag;
  std::string sort = "clickcount_desc";  // or name_asc, name_desc
  int offset = 0;
  int limit = 50;
};

struct LocalQuery {
  std::optional<double> latitude;
  std::optional<double> longitude;
  double radiusKm = kDefaultRadiusKm;
  std::string country;  // used when there are no coordinates
  int offset = 0;
  int limit = 50;
};

class Catalogue {
 public:
  // Writes a fresh database file holding `stations`, replacing any earlier one.
  static void build(const std::filesystem::path& file,
                    const std::vector<GeneratedStation>& stations);

  explicit Catalogue(const std::filesystem::path& file);
  ~Catalogue();
  Catalogue(const Catalogue&) = delete;
  Catalogue& operator=(const Catalogue&) = delete;

  // Maps a stream kind name ("mp3", "aac", "hls") to the address its stations play.
  void setStreamUrls(std::map<std::string, std::string> urls) { streamUrls_ = std::move(urls); }

  // Station objects carry the eight keys of the program's station record, then "clickcount",
  // "geo_lat" and "geo_long".
  // {"items", "total", "tooBroad"}; disabled stations are never listed.
  nlohmann::ordered_json search(const StationQuery& query) const;
  // {"total", "items", "needsCountrySelection", "countryCode", "tooBroad"}: by great-circle
  // distance from the coordinates (nearest first), or by country.
  nlohmann::ordered_json local(const LocalQuery& query) const;
  // {"items": [{"value", "count"}]}: values of `kind` ("tag", "language" or "country") that
  // contain `q` in any case, those starting with it first, then by count.
  nlohmann::ordered_json facets(const std::string& kind, const std::string& q, int limit) const;
  // {"items"}: the known stations among `ids`, in the order asked, each once.
  nlohmann::ordered_json batch(const std::vector<std::string>& ids) const;
  std::optional<nlohmann::ordered_json> station(const std::string& id) const;
  // {"items"}: ids of the disabled stations.
  nlohmann::ordered_json disabled() const;

 private:
  sqlite3* db_ = nullptr;
  std::map<std::string, std::string> streamUrls_;
};

// Case-insensitive form used for matching (Unicode normalised and case-folded).
std::string foldText(const std::string& text);
// Great-circle distance in kilometres.
double distanceKm(double lat1, double lon1, double lat2, double lon2);

}  // namespace tavirel::devcloud
