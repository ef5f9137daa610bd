/*
 * Checks for an application update through the framework updater, keeps the offered release in a
 * mutex-guarded slot, and later installs it while sending download-progress events.
 * check_app_update parses the endpoints, builds an updater with a 20-second manifest timeout, and
 * stores whatever the check returns in PendingAppUpdate, including no release. install_app_update
 * takes the release out of that slot, so each successful check allows at most one install attempt.
 * DownloadProgress turns the updater's chunk callbacks into a started event and cumulative
 * progress events, and the finish callback sends a finished event at 100 %. The remaining helpers
 * format the release date and the JSON payloads.
 */
#include "main/updates/app_update.hpp"

#include <algorithm>
#include <cstdio>
#include <limits>

#include "base/text.hpp"

namespace telvanor {
namespace {

// Only the last two decimal digits are kept, so 5 gives "05" and 123 gives "23".
std::string two_digits(unsigned value) {
  char text[8];
  std::snprintf(text, sizeof text, "%02u", value % 100);
  return text;
}

// Years are zero-padded to four digits, with "-" for negative years and "+" past 9999: -44 gives
// "-0044" and 12345 gives "+12345". The magnitude is taken in 64 bits so that the lowest int32
// value can be negated.
std::string year_text(std::int32_t year) {
  const std::int64_t magnitude = year < 0 ? -static_cast<std::int64_t>(year) : year;
  char digits[24];
  std::snprintf(digits, sizeof digits, "%04lld", static_cast<long long>(magnitude));
  if (year < 0) return "-" + std::string(digits);
  if (year > 9999) return "+" + std::string(digits);
  return digits;
}

// Nine digits with trailing zeros dropped, but always at least one left: 250000000 gives "25" and
// 0 gives "0". Values of a second or more are reduced modulo 10^9 first.
std::string fraction_text(std::uint32_t nanosecond) {
  char digits[16];
  std::snprintf(digits, sizeof digits, "%09u", nanosecond % 1000000000u);
  std::string text(digits);
  while (text.size() > 1 && text.back() == '0') text.pop_back();
  return text;
}

// An absent count becomes JSON null rather than an omitted key.
fw::OrderedJson optional_json(const std::optional<std::uint64_t>& value) {
  if (!value) return nullptr;
  return *value;
}

std::string with_placeholders(std::string_view pattern, std::string_view first, std::string_view second) {
  std::string text(pattern);
  text.replace(text.find("{}"), 2, first);
  text.replace(text.find("{}"), 2, second);
  return text;
}

}  // namespace

fw::OrderedJson to_json(const AppUpdateInfo& info) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["version"] = info.version;
  json["currentVersion"] = info.current_version;
  json["notes"] = info.notes ? fw::OrderedJson(*info.notes) : fw::OrderedJson(nullptr);
  json["pubDate"] = info.pub_date ? fw::OrderedJson(*info.pub_date) : fw::OrderedJson(nullptr);
  return json;
}

std::string format_pub_date(const fw::updater::ReleaseDate& date) {
  // The offset is negated in 64 bits before narrowing, then split into hours, minutes and seconds.
  // For example, -19800 gives "-05:30:00".
  const std::int32_t offset = date.offset_seconds;
  const std::uint32_t magnitude = offset < 0 ? static_cast<std::uint32_t>(-static_cast<std::int64_t>(offset))
                                             : static_cast<std::uint32_t>(offset);
  // The hour is printed without padding while minutes and seconds get two digits, so nine o'clock
  // five gives "9:05:00".
  return year_text(date.year) + "-" + two_digits(date.month) + "-" + two_digits(date.day) + " " +
         std::to_string(date.hour) + ":" + two_digits(date.minute) + ":" + two_digits(date.second) + "." +
         fraction_text(date.nanosecond) + " " + (offset < 0 ? "-" : "+") + two_digits(magnitude / 3600) +
         ":" + two_digits(magnitude / 60 % 60) + ":" + two_digits(magnitude % 60);
}

fw::OrderedJson to_json(const UpdateDownloadProgress& progress) {
  fw::OrderedJson json = fw::OrderedJson::object();
  json["kind"] = progress.kind;
  json["chunkLength"] = optional_json(progress.chunk_length);
  json["contentLength"] = optional_json(progress.content_length);
  json["downloaded"] = optional_json(progress.downloaded);
  json["progressPercent"] =
      progress.progress_percent ? fw::OrderedJson(*progress.progress_percent) : fw::OrderedJson(nullptr);
  return json;
}

void DownloadProgress::on_chunk(std::uint64_t chunk_length, std::optional<std::uint64_t> content_length) {
  // The first chunk of an installation emits "started" first, with 0 downloaded and 0 % when the
  // total is known, or no percent otherwise.
  if (!started_) {
    started_ = true;
    sink_({"started", std::nullopt, content_length, 0,
           content_length ? std::optional<double>(0.0) : std::optional<double>()});
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  // This is a saturating add: the counter stops at the uint64 maximum instead of wrapping round.
  downloaded_ = chunk_length > kMax - downloaded_ ? kMax : downloaded_ + chunk_length;
  std::optional<double> percent;
  if (content_length) {
    // A zero total gives 0 % rather than a division by zero. Otherwise the ratio is clamped, so
    // 150 bytes of a 100-byte total reads 100.
    percent =
        *content_length == 0
            ? 0.0
            : std::clamp(static_cast<double>(downloaded_) / static_cast<double>(*content_length) * 100.0, 0.0,
                         100.0);
  }
  sink_({"progress", chunk_length, content_length, downloaded_, percent});
}

UpdateDownloadProgress download_finished() {
  // Only the percent is set, so the counts come out as null in its JSON.
  return {"finished", std::nullopt, std::nullopt, std::nullopt, 100.0};
}

ProgressSink progress_events(fw::App& app) {
  // The sink holds the application by plain pointer, so it relies on the App outliving every
  // installation that emits through it.
  fw::App* handle = &app;
  return [handle](const UpdateDownloadProgress& progress) {
    (void)handle->emit(kDownloadProgressEvent, to_json(progress));
  };
}

std::expected<std::vector<fw::net::Url>, std::string> parse_update_endpoints(
    const std::vector<std::string>& endpoints) {
  std::vector<fw::net::Url> urls;
  for (const std::string& endpoint : endpoints) {
    const std::string_view trimmed = base::trim(endpoint);
    // Blank entries are skipped rather than rejected, so a list of blanks yields an empty vector.
    if (trimmed.empty()) continue;
    auto url = fw::net::Url::parse(trimmed);
    if (!url) return std::unexpected(with_placeholders(kInvalidEndpoint, trimmed, url.error()));
    urls.push_back(std::move(*url));
  }
  return urls;
}

std::expected<std::optional<AppUpdateInfo>, std::string> check_app_update(fw::App& app,
                                                                          PendingAppUpdate& pending,
                                                                          std::vector<std::string> endpoints,
                                                                          std::string pubkey) {
  auto urls = parse_update_endpoints(endpoints);
  if (!urls) return std::unexpected(urls.error());
  // No endpoints, or a blank public key, returns success with no release. Both return before the
  // lock, so the pending slot is left as it was.
  if (urls->empty()) return std::optional<AppUpdateInfo>();
  if (base::trim(pubkey).empty()) return std::optional<AppUpdateInfo>();

  fw::updater::UpdaterBuilder builder = fw::updater::updater_builder(app);
  if (auto set = builder.endpoints(std::move(*urls)); !set)
    return std::unexpected(kEndpointsRefused + set.error());
  builder.timeout(kManifestTimeout);
  auto updater = builder.build();
  if (!updater) return std::unexpected(kUpdaterNotBuilt + updater.error());
  auto offered = updater->check();
  if (!offered) return std::unexpected(kCheckFailed + offered.error());

  std::optional<AppUpdateInfo> info;
  // *offered is itself optional: a successful check may hold no release, and then info stays
  // empty.
  if (*offered) {
    const fw::updater::Update& update = **offered;
    info = AppUpdateInfo{update.version(), update.current_version(), update.notes(),
                         update.date() ? std::optional<std::string>(format_pub_date(*update.date()))
                                       : std::optional<std::string>()};
  }
  {
    // The slot is overwritten even when no release was offered, so such a check clears a release
    // left pending by an earlier one.
    auto slot = pending.update.lock();
    if (slot.poisoned()) return std::unexpected(kUpdateLocked);
    *slot = std::move(*offered);
  }
  return info;
}

std::expected<void, std::string> install_app_update(fw::App& app, PendingAppUpdate& pending) {
  std::optional<fw::updater::Update> update;
  {
    auto slot = pending.update.lock();
    if (slot.poisoned()) return std::unexpected(kUpdateLocked);
    // std::exchange empties the slot under the lock, so two concurrent installs cannot both take
    // the same release. After a failed install nothing is pending until the next check.
    update = std::exchange(*slot, std::nullopt);
  }
  if (!update) return std::unexpected(kNoPendingUpdate);
  // Held through shared_ptr so that every copy of the chunk callback updates one counter and one
  // started flag.
  auto chunks = std::make_shared<DownloadProgress>(progress_events(app));
  ProgressSink finish = progress_events(app);
  auto installed = update->download_and_install(
      [chunks](std::uint64_t length, std::optional<std::uint64_t> total) { chunks->on_chunk(length, total); },
      [finish] { finish(download_finished()); });
  // Download or install errors are returned with kInstallFailed in front.
  if (!installed) return std::unexpected(kInstallFailed + installed.error());
  return {};
}

}  // namespace telvanor
