// Prometheus's text exposition format, version 0.0.4: metric families with
// their HELP and TYPE lines, each family's samples together.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace corvadump {

struct PrometheusSample {
  std::vector<std::pair<std::string, std::string>> labels;  // name, value (any UTF-8)
  std::string value;                                        // as it is to be written: "38", "281474976710655"
};

struct PrometheusFamily {
  std::string name;
  std::string help;
  std::string type;  // "gauge", "counter", ...
  std::vector<PrometheusSample> samples;
};

// A label value inside its double quotes: backslash, double quote and line
// feed escaped, as the format asks; every other character as it is.
std::string EscapeLabelValue(std::string_view value);

// HELP text: backslash and line feed escaped.
std::string EscapeHelp(std::string_view help);

// The families in the order given, each as "# HELP", "# TYPE" and its samples;
// a family without samples is left out, so that a scrape shows no metadata for
// metrics it does not have.
std::string PrometheusText(const std::vector<PrometheusFamily>& families);

}  // namespace corvadump
