/*
 * Writes the generated stations into a SQLite file and answers searches, nearby lists, facets and
 * lookups from it as JSON. Catalogue::build makes the file over its own connection; a Catalogue
 * constructed afterwards opens that path read-only. Names and tags are folded once at build time,
 * and a query goes through the same foldText before it is compared with them. Rows of
 * kStationColumns become JSON in stationJson, which takes stream addresses from the map given to
 * setStreamUrls, so that call has to precede the queries.
 */
#include "tools/devcloud/catalogue.h"

#include <glib.h>
#include <sqlite3.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <set>
#include <utility>

#include "tools/devcloud/database.h"

namespace tavirel::devcloud {

using nlohmann::ordered_json;

namespace {

// stations.seq ties a station to its rows in the two side tables, which serve filters and facets
// per value. The _json columns repeat those lists in their given order, so an answer needs no
// join.
constexpr const char* kSchema = R"sql(
CREATE TABLE stations (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  name_fold TEXT NOT NULL,
  country_code TEXT NOT NULL,
  city TEXT NOT NULL,
  latitude REAL NOT NULL,
  longitude REAL NOT NULL,
  favicon TEXT NOT NULL,
  local_favicon TEXT NOT NULL,
  stream TEXT NOT NULL,
  language_json TEXT NOT NULL,
  tags_json TEXT NOT NULL,
  clickcount INTEGER NOT NULL,
  disabled INTEGER NOT NULL
);
CREATE TABLE station_tags (seq INTEGER NOT NULL, tag TEXT NOT NULL, tag_fold TEXT NOT NULL);
CREATE TABLE station_languages (seq INTEGER NOT NULL, language TEXT NOT NULL);
CREATE INDEX stations_country ON stations (country_code, clickcount);
CREATE INDEX stations_clicks ON stations (clickcount);
CREATE INDEX station_tags_seq ON station_tags (seq);
CREATE INDEX station_tags_fold ON station_tags (tag_fold);
CREATE INDEX station_languages_seq ON station_languages (seq);
CREATE INDEX station_languages_language ON station_languages (language);
)sql";

// stationJson reads these by position, so moving a column changes its indexes and the two
// constants below. Statements using the list have to alias the table as s.
constexpr const char* kStationColumns =
    "s.id, s.name, s.country_code, s.favicon, s.local_favicon, s.stream, s.language_json, "
    "s.tags_json, s.clickcount, s.latitude, s.longitude";
constexpr int kLatitudeColumn = 9;
constexpr int kLongitudeColumn = 10;

// The sort name of a request is only looked up here and never joined into the SQL. Each order ends
// in the unique id; without it, equal stations could swap places between pages and show twice or
// not at all.
const std::map<std::string, const char*>& sortOrders() {
  static const std::map<std::string, const char*> orders = {
      {"clickcount_desc", " ORDER BY s.clickcount DESC, s.name_fold, s.id"},
      {"name_asc", " ORDER BY s.name_fold, s.id"},
      {"name_desc", " ORDER BY s.name_fold DESC, s.id DESC"},
  };
  return orders;
}

}  // namespace

// Normalising first makes an accented letter give the same bytes whether it came as one code point
// or as base plus accent. GLib returns null for invalid UTF-8, which becomes the 400 failure. Both
// GLib strings are owned and freed here.
std::string foldText(const std::string& text) {
  gchar* normal = g_utf8_normalize(text.c_str(), static_cast<gssize>(text.size()), G_NORMALIZE_ALL);
  if (!normal) throw ApiFailure(400, "invalid_query", "Query values must be UTF-8 text");
  gchar* folded = g_utf8_casefold(normal, -1);
  std::string result(folded);
  g_free(folded);
  g_free(normal);
  return result;
}

double distanceKm(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kEarthRadiusKm = 6371.0088;
  constexpr double kRadians = std::numbers::pi / 180;
  const double dLat = (lat2 - lat1) * kRadians;
  const double dLon = (lon2 - lon1) * kRadians;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * kRadians) * std::cos(lat2 * kRadians) * std::sin(dLon / 2) *
                       std::sin(dLon / 2);
  // For points on opposite sides of the globe, rounding can lift the root slightly above 1, where
  // asin would give NaN.
  return 2 * kEarthRadiusKm * std::asin(std::min(1.0, std::sqrt(a)));
}

void Catalogue::build(const std::filesystem::path& file,
                      const std::vector<GeneratedStation>& stations) {
  std::error_code ignored;
  // The side files go too, since SQLite could apply a left-over log or journal to the new
  // database. The main file has to go because plain CREATE TABLE fails on existing tables.
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
    std::filesystem::remove(file.string() + suffix, ignored);
  }
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : "out of memory";
    sqlite3_close(db);
    throw std::runtime_error("Catalogue database cannot be created: " + text);
  }
  // Declared before the statements and so destroyed after them: sqlite3_close refuses a connection
  // that still has unfinalised statements.
  std::unique_ptr<sqlite3, decltype(&sqlite3_close)> owner(db, sqlite3_close);
  execSql(db, kSchema);
  // One transaction spares a commit to disk per row. If an insert throws, COMMIT is not reached
  // and closing the connection rolls the rows back.
  execSql(db, "BEGIN");
  Statement station(db,
                    "INSERT INTO stations (seq, id, name, name_fold, country_code, city, latitude, "
                    "longitude, favicon, local_favicon, stream, language_json, tags_json, "
                    "clickcount, disabled) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, "
                    "?12, ?13, ?14, ?15)");
  Statement tag(db, "INSERT INTO station_tags (seq, tag, tag_fold) VALUES (?1, ?2, ?3)");
  Statement language(db, "INSERT INTO station_languages (seq, language) VALUES (?1, ?2)");
  std::int64_t seq = 0;
  for (const auto& s : stations) {
    ++seq;
    station.bind(1, seq);
    station.bind(2, s.id);
    station.bind(3, s.name);
    station.bind(4, foldText(s.name));
    station.bind(5, s.countryCode);
    station.bind(6, s.city);
    station.bind(7, s.latitude);
    station.bind(8, s.longitude);
    station.bind(9, s.favicon);
    station.bind(10, s.localFavicon);
    station.bind(11, std::string(streamKindName(s.stream)));
    station.bind(12, ordered_json(s.language).dump());
    station.bind(13, ordered_json(s.tags).dump());
    station.bind(14, s.clickcount);
    station.bind(15, std::int64_t{s.disabled ? 1 : 0});
    station.step();
    station.reset();
    for (const auto& t : s.tags) {
      tag.bind(1, seq);
      tag.bind(2, t);
      tag.bind(3, foldText(t));
      tag.step();
      tag.reset();
    }
    for (const auto& l : s.language) {
      language.bind(1, seq);
      // Stored unfolded, whereas search folds the language it is asked for, so the station data
      // has to spell languages in lower case to be found.
      language.bind(2, l);
      language.step();
      language.reset();
    }
  }
  execSql(db, "COMMIT");
}

// Read-only mode does not create a missing file, so build has to run first. A throwing constructor
// gets no destructor call, hence the close before the exception.
Catalogue::Catalogue(const std::filesystem::path& file) {
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::string text = db_ ? sqlite3_errmsg(db_) : "out of memory";
    sqlite3_close(db_);
    db_ = nullptr;
    throw std::runtime_error("Catalogue database cannot be opened: " + text);
  }
}

Catalogue::~Catalogue() {
  sqlite3_close(db_);
}

namespace {

// The station object of one row of kStationColumns.
ordered_json stationJson(const Statement& row, const std::map<std::string, std::string>& urls) {
  // Column 5 holds the stream kind, such as "mp3", not an address. A kind missing from the map
  // gives an empty stream_url, not an error.
  auto url = urls.find(row.text(5));
  ordered_json station = ordered_json::object();
  station["id"] = row.text(0);
  station["name"] = row.text(1);
  station["country_code"] = row.text(2);
  station["favicon"] = row.text(3);
  station["local_favicon"] = row.text(4);
  station["stream_url"] = url == urls.end() ? std::string() : url->second;
  station["language"] = ordered_json::parse(row.text(6));
  station["tags"] = ordered_json::parse(row.text(7));
  station["clickcount"] = row.integer(8);
  station["geo_lat"] = row.real(kLatitudeColumn);
  station["geo_long"] = row.real(kLongitudeColumn);
  return station;
}

}  // namespace

// The count and the page share one WHERE text, so total describes the same set of stations that
// the page is cut from. An unknown sort name is refused before any SQL runs.
ordered_json Catalogue::search(const StationQuery& query) const {
  auto order = sortOrders().find(query.sort);
  if (order == sortOrders().end()) {
    throw ApiFailure(400, "invalid_query", "sort must be clickcount_desc, name_asc or name_desc");
  }
  std::string where = " WHERE s.disabled = 0";
  const std::string q = foldText(query.q);
  // instr takes the text literally, so % and _ are not wildcards as they would be with LIKE.
  // EXISTS keeps a station to one row when two of its tags match, where a join would count it
  // twice.
  if (!q.empty()) {
    where +=
        " AND (instr(s.name_fold, :q) > 0 OR EXISTS (SELECT 1 FROM station_tags t WHERE "
        "t.seq = s.seq AND instr(t.tag_fold, :q) > 0))";
  }
  if (!query.country.empty()) where += " AND s.country_code = :country";
  if (!query.language.empty()) {
    where +=
        " AND EXISTS (SELECT 1 FROM station_languages l WHERE l.seq = s.seq AND l.language = "
        ":language)";
  }
  if (!query.tag.empty()) {
    where += " AND EXISTS (SELECT 1 FROM station_tags t WHERE t.seq = s.seq AND t.tag_fold = :tag)";
  }
  // All four names are bound even when their clause is absent, so Statement::bind has to accept a
  // name that the SQL does not contain.
  auto bindFilters = [&](Statement& statement) {
    statement.bind(":q", q);
    statement.bind(":country", query.country);
    statement.bind(":language", foldText(query.language));
    statement.bind(":tag", foldText(query.tag));
  };

  Statement count(db_, "SELECT COUNT(*) FROM stations s" + where);
  bindFilters(count);
  count.step();
  const std::int64_t total = count.integer(0);

  Statement page(db_, std::string("SELECT ") + kStationColumns + " FROM stations s" + where +
                          order->second + " LIMIT :limit OFFSET :offset");
  bindFilters(page);
  page.bind(":limit", std::int64_t{query.limit});
  page.bind(":offset", std::int64_t{query.offset});
  ordered_json items = ordered_json::array();
  while (page.step()) items.push_back(stationJson(page, streamUrls_));

  // The flag does not shorten the page. Without filters, a total of 500 leaves it false and 501
  // sets it; any filter keeps it false.
  const bool unfiltered =
      q.empty() && query.country.empty() && query.language.empty() && query.tag.empty();
  ordered_json answer = ordered_json::object();
  answer["items"] = std::move(items);
  answer["total"] = total;
  answer["tooBroad"] = unfiltered && total > kTooBroadThreshold;
  return answer;
}

// Coordinates win over the country, but both are needed: a latitude alone leads to the country
// branch. With neither, the answer has no items, a null countryCode and needsCountrySelection set.
ordered_json Catalogue::local(const LocalQuery& query) const {
  ordered_json answer = ordered_json::object();
  ordered_json items = ordered_json::array();
  std::int64_t total = 0;
  ordered_json countryCode = nullptr;

  if (query.latitude && query.longitude) {
    const double lat = *query.latitude;
    const double lon = *query.longitude;
    // The nearest city of the catalogue names the country, when it is not too far away.
    double nearest = kMaxRadiusKm;
    for (const auto& country : demoCountries()) {
      for (const auto& city : country.cities) {
        const double d = distanceKm(lat, lon, city.latitude, city.longitude);
        // Beyond 1500 km no city names the country, so countryCode can stay null while a large
        // radius still finds stations.
        if (d < nearest && d <= 1500) {
          nearest = d;
          countryCode = country.code;
        }
      }
    }
    // A band of latitude narrows the candidates; the exact distance decides.
    const double band = query.radiusKm / 110.0 + 0.01;
    Statement rows(db_, std::string("SELECT ") + kStationColumns +
                            " FROM stations s WHERE s.disabled = 0 AND s.latitude BETWEEN "
                            ":south AND :north");
    rows.bind(":south", lat - band);
    rows.bind(":north", lat + band);
    std::vector<std::pair<double, ordered_json>> near;
    while (rows.step()) {
      const double d =
          distanceKm(lat, lon, rows.real(kLatitudeColumn), rows.real(kLongitudeColumn));
      if (d <= query.radiusKm) near.emplace_back(d, stationJson(rows, streamUrls_));
    }
    std::stable_sort(near.begin(), near.end(), [](const auto& a, const auto& b) {
      if (a.first != b.first) return a.first < b.first;
      return a.second["id"].template get<std::string>() <
             b.second["id"].template get<std::string>();
    });
    total = static_cast<std::int64_t>(near.size());
    // Both ends are clamped to the list. With 30 stations in reach, offset 20 and limit 20 give
    // entries 20 to 29; offset 50 gives an empty page while total stays 30.
    const auto first = std::min(near.size(), static_cast<std::size_t>(query.offset));
    const auto last = std::min(near.size(), first + static_cast<std::size_t>(query.limit));
    for (auto i = first; i < last; ++i) items.push_back(std::move(near[i].second));
  } else if (!query.country.empty()) {
    countryCode = query.country;
    Statement count(db_,
                    "SELECT COUNT(*) FROM stations s WHERE s.disabled = 0 AND "
                    "s.country_code = :country");
    count.bind(":country", query.country);
    count.step();
    total = count.integer(0);
    Statement page(db_, std::string("SELECT ") + kStationColumns +
                            " FROM stations s WHERE s.disabled = 0 AND s.country_code = :country"
                            " ORDER BY s.clickcount DESC, s.name_fold, s.id LIMIT :limit OFFSET "
                            ":offset");
    page.bind(":country", query.country);
    page.bind(":limit", std::int64_t{query.limit});
    page.bind(":offset", std::int64_t{query.offset});
    while (page.step()) items.push_back(stationJson(page, streamUrls_));
  }

  answer["total"] = total;
  answer["items"] = std::move(items);
  answer["needsCountrySelection"] = total == 0;
  answer["countryCode"] = countryCode;
  answer["tooBroad"] = false;
  return answer;
}

ordered_json Catalogue::facets(const std::string& kind, const std::string& q, int limit) const {
  std::string sql;
  if (kind == "tag") {
    sql =
        "SELECT t.tag, t.tag_fold, COUNT(*) AS n FROM station_tags t JOIN stations s ON s.seq = "
        "t.seq WHERE s.disabled = 0 GROUP BY t.tag";
  } else if (kind == "language") {
    sql =
        "SELECT l.language, l.language, COUNT(*) AS n FROM station_languages l JOIN stations s "
        "ON s.seq = l.seq WHERE s.disabled = 0 GROUP BY l.language";
  } else if (kind == "country") {
    sql =
        "SELECT s.country_code, lower(s.country_code), COUNT(*) AS n FROM stations s WHERE "
        "s.disabled = 0 GROUP BY s.country_code";
  } else {
    throw ApiFailure(400, "invalid_query", "kind must be tag, language or country");
  }
  // Matching happens outside SQL on the folded values of the few distinct entries.
  const std::string wanted = foldText(q);
  struct Entry {
    std::string value;
    bool prefix;
    std::int64_t count;
  };
  std::vector<Entry> entries;
  Statement rows(db_, sql);
  while (rows.step()) {
    const std::string folded = rows.text(1);
    // An empty q is found at position 0 of every value, so all entries count as prefix matches and
    // the count orders them. For "news", the tag "news" ranks before "local news", found at
    // position 6, whatever their counts.
    const auto at = folded.find(wanted);
    if (at == std::string::npos) continue;
    entries.push_back({rows.text(0), at == 0, rows.integer(2)});
  }
  std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
    if (a.prefix != b.prefix) return a.prefix;
    if (a.count != b.count) return a.count > b.count;
    return a.value < b.value;
  });
  ordered_json items = ordered_json::array();
  for (const auto& entry : entries) {
    if (static_cast<int>(items.size()) >= limit) break;
    items.push_back({{"value", entry.value}, {"count", entry.count}});
  }
  return {{"items", std::move(items)}};
}

// Disabled stations are returned here and by station(), whereas search and local leave them out.
// Unknown ids are skipped without an error, so the answer can be shorter than the request.
ordered_json Catalogue::batch(const std::vector<std::string>& ids) const {
  ordered_json items = ordered_json::array();
  std::set<std::string> seen;
  Statement row(db_, std::string("SELECT ") + kStationColumns + " FROM stations s WHERE s.id = ?1");
  for (const auto& id : ids) {
    if (!seen.insert(id).second) continue;
    row.bind(1, id);
    if (row.step()) items.push_back(stationJson(row, streamUrls_));
    // SQLite requires a reset between a step and new bindings, after a miss as much as after a
    // hit.
    row.reset();
  }
  return {{"items", std::move(items)}};
}

std::optional<ordered_json> Catalogue::station(const std::string& id) const {
  Statement row(db_, std::string("SELECT ") + kStationColumns + " FROM stations s WHERE s.id = ?1");
  row.bind(1, id);
  if (!row.step()) return std::nullopt;
  return stationJson(row, streamUrls_);
}

ordered_json Catalogue::disabled() const {
  ordered_json items = ordered_json::array();
  Statement rows(db_, "SELECT id FROM stations WHERE disabled = 1 ORDER BY id");
  while (rows.step()) items.push_back(rows.text(0));
  return {{"items", std::move(items)}};
}

}  // namespace tavirel::devcloud
