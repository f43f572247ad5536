/*
 * Turns metric families into Prometheus text. PrometheusText walks the families in order and
 * writes each family's HELP line (escaped by EscapeHelp) and TYPE line, then one line per sample
 * with its label values escaped by EscapeLabelValue. Both escapers share Escape and differ only in
 * whether double quotes are escaped.
 */
#include "tools/corvadump/prometheus_text.h"

namespace corvadump {

namespace {

// With quote set, a"b\c becomes a\"b\\c; without it the quote stays and only the backslash is
// doubled.
std::string Escape(std::string_view text, bool quote) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (quote && c == '"') {
      out += "\\\"";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string EscapeLabelValue(std::string_view value) { return Escape(value, true); }

std::string EscapeHelp(std::string_view help) { return Escape(help, false); }

std::string PrometheusText(const std::vector<PrometheusFamily>& families) {
  std::string out;
  for (const PrometheusFamily& family : families) {
    if (family.samples.empty()) continue;
    out += "# HELP " + family.name + " " + EscapeHelp(family.help) + "\n";
    out += "# TYPE " + family.name + " " + family.type + "\n";
    for (const PrometheusSample& sample : family.samples) {
      out += family.name;
      if (!sample.labels.empty()) {
        out += '{';
        for (std::size_t i = 0; i < sample.labels.size(); ++i) {
          if (i) out += ',';
          out += sample.labels[i].first + "=\"" + EscapeLabelValue(sample.labels[i].second) + "\"";
        }
        out += '}';
      }
      out += ' ' + sample.value + '\n';
    }
  }
  return out;
}

}  // namespace corvadump
