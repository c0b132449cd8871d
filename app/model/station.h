// One station of the cloud catalogue, as the service sends it and as every local cache keeps it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>
#include <string_view>
#include <vector>

namespace tavirel {

class Station {
 public:
  // The eight values of a station; build one with designated initialisers.
  struct Fields {
    std::string id;
    std::string name;
    std::string countryCode;
    std::string favicon;
    std::string localFavicon;
    std::string streamUrl;
    std::vector<std::string> language;
    std::vector<std::string> tags;
  };

  explicit Station(Fields fields) : f_(std::move(fields)) {}

  // Reads the service's form. "favicon" and "local_favicon" are optional (trimmed, "" when
  // missing or not a text); every other key is required. Throws TypeError when the value is not
  // an object or a required key is missing or of another type.
  static Station fromJson(const nlohmann::ordered_json& json);

  // The eight keys in the service's order: id, name, country_code, favicon, local_favicon,
  // stream_url, language, tags.
  nlohmann::ordered_json toJson() const;

  const std::string& id() const { return f_.id; }
  const std::string& name() const { return f_.name; }
  const std::string& countryCode() const { return f_.countryCode; }
  const std::string& favicon() const { return f_.favicon; }
  const std::string& localFavicon() const { return f_.localFavicon; }
  const std::string& streamUrl() const { return f_.streamUrl; }
  const std::vector<std::string>& language() const { return f_.language; }
  const std::vector<std::string>& tags() const { return f_.tags; }
  const Fields& fields() const { return f_; }

  // A copy pointing at another logo copy on the service (artwork bookkeeping swaps in a path
  // cached earlier).
  Station withLocalFavicon(std::string path) const;

  // Address of the logo copy on the cloud service, or "" when "local_favicon" is not a valid
  // logo path. The first form uses the configured cloud origin.
  std::string logoUrl() const;
  std::string logoUrl(std::string_view originText) const;

  // The country's flag emoji for a two-letter upper-case code, else a globe.
  std::string flag() const;

  // Stations are the same station when their ids match; nothing else is compared.
  bool operator==(const Station& other) const { return f_.id == other.f_.id; }

 private:
  Fields f_;
};

// Decodes a JSON array of stations. Throws TypeError when it is not an array or any element is
// not a valid station; nothing partial is returned.
std::vector<Station> stationsFromJson(const nlohmann::ordered_json& array);

// Whether `path` names a logo copy on the service: "hh/<64 lower-case hex>" or
// "dd/<1..128 of A-Z a-z 0-9 _ ->", then ".png", ".jpg", ".webp" or ".gif". Case-sensitive.
bool validStationLogoPath(std::string_view path);

// Text with Unicode white space removed from both ends.
std::string trimWhiteSpace(std::string_view text);

}  // namespace tavirel
