/*
 * Keeps the register of open channel sockets and decides which opens may go on. An open asks for a
 * place (ask_to_open), reports its credential check (checked) and is then listed by add until
 * remove; the place itself counts until its ChannelPlace is dropped. One mutex guards the
 * register's maps and counters, and each send budget has its own. Requests to close are gathered
 * under the lock and made after its release, since a callback may come back into this set. Budgets
 * refill by the time elapsed when next touched, not by a timer.
 */
#include "app/state/open_channels.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <optional>
#include <utility>
#include <vector>

#include "base/environment_setting.hpp"
#include "base/log.hpp"

namespace velmora::app {
namespace {

// Descriptors kept for the database, the log, files being read and the
// listener's next accept, whatever the sockets hold.
constexpr std::uint64_t kDescriptorReserve = 128;
// The floor descriptor_room returns even when the limit leaves less.
constexpr std::size_t kFewestChannels = 8;
// Buckets kept before the full ones are dropped, and at most.
constexpr std::size_t kBucketsBeforePrune = 4096;
constexpr std::size_t kMostBuckets = 16384;
// How long an id and key that passed its check is spared the failed opens'
// budget, and how many are kept (the terminals' own, so few).
constexpr std::chrono::hours kPassedLife{24};
constexpr std::size_t kMostPassed = 4096;
constexpr std::size_t kMostStamped = 4096;
// How long a terminal's end is kept for the checks under way at it: past
// any check's read and its stamp's write.
constexpr std::chrono::minutes kEndedLife{5};
constexpr std::size_t kEndedBeforePrune = 1024;
constexpr std::string_view kTarget = "velmora_pos_backend::runtime::websocket";

std::string_view kind_text(ChannelKind kind) { return kind == ChannelKind::Print ? "print" : "realtime"; }

// A terminal's key in the maps by terminal: its tax id and id.
std::string terminal_key(std::string_view tax_id, std::string_view terminal_id) {
  // The separator keeps apart pairs that would join to the same text, such as "ab" and "c" against
  // "a" and "bc".
  std::string key;
  key.reserve(tax_id.size() + terminal_id.size() + 1);
  key.append(tax_id).push_back('\n');
  key.append(terminal_id);
  return key;
}

// The maps by id and key hold this hash, so the api key's text is not kept in them.
std::uint64_t bucket_key(std::string_view terminal_id, std::string_view api_key) {
  std::string both;
  both.reserve(terminal_id.size() + api_key.size() + 1);
  both.append(terminal_id).push_back('\n');
  both.append(api_key);
  return std::hash<std::string>{}(both);
}

constexpr WholeSetting kPerTerminal{"VELMORA_WS_PER_TERMINAL", 1, std::uint64_t{1} << 20};
constexpr WholeSetting kMaxChannels{"VELMORA_WS_MAX_CHANNELS", 1, std::uint64_t{1} << 20};
constexpr WholeSetting kOpenBurst{"VELMORA_WS_OPEN_BURST", 1, 1'000'000};
constexpr WholeSetting kOpensPerMinute{"VELMORA_WS_OPENS_PER_MINUTE", 1, 60'000'000};
constexpr WholeSetting kFramesPerSecond{"VELMORA_WS_FRAMES_PER_SECOND", 1, 1'000'000};
constexpr WholeSetting kBytesPerSecond{"VELMORA_WS_BYTES_PER_SECOND", 1, std::uint64_t{1} << 30};
constexpr std::array kChannelSettings{kPerTerminal,    kMaxChannels,     kOpenBurst,
                                      kOpensPerMinute, kFramesPerSecond, kBytesPerSecond};
// Terminals' send budgets kept before the full and unused ones are dropped.
constexpr std::size_t kSendBudgetsBeforePrune = 4096;

}  // namespace

std::span<const WholeSetting> channel_settings() { return kChannelSettings; }

std::size_t descriptor_room(std::uint64_t limit, std::size_t http_connections, std::size_t waiting_newcomers) {
  const std::uint64_t taken = std::uint64_t{http_connections} + waiting_newcomers + kDescriptorReserve;
  // A limit of 1024 with 256 HTTP connections and 128 newcomers has 256 + 128 + 128 = 512 taken,
  // which leaves 512. The test comes before the subtraction because both sides are unsigned: a
  // limit below `taken` would wrap to a huge number.
  if (limit <= taken + kFewestChannels) return kFewestChannels;
  return static_cast<std::size_t>(limit - taken);
}

ChannelBounds configured_channel_bounds(std::size_t http_connections, std::size_t waiting_newcomers) {
  ChannelBounds bounds;
  bounds.per_terminal = whole_setting_or(kPerTerminal, bounds.per_terminal);
  bounds.most_open = whole_setting_or(kMaxChannels, bounds.most_open);
  bounds.open_burst = static_cast<std::uint32_t>(whole_setting_or(kOpenBurst, bounds.open_burst));
  bounds.opens_per_minute = static_cast<std::uint32_t>(whole_setting_or(kOpensPerMinute, bounds.opens_per_minute));
  bounds.channel_sends.frames_per_second = whole_setting_or(kFramesPerSecond, bounds.channel_sends.frames_per_second);
  bounds.channel_sends.bytes_per_second = whole_setting_or(kBytesPerSecond, bounds.channel_sends.bytes_per_second);
  rlimit files{};
  // The soft limit is what counts. When it is unlimited or can't be read the configured bound
  // stands; otherwise the bound can be lowered here, never raised.
  if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY) {
    bounds.most_open =
        std::min(bounds.most_open, descriptor_room(files.rlim_cur, http_connections, waiting_newcomers));
  }
  return bounds;
}

// Starts full: at 64 frames a second and a burst of 4 seconds, 256 frames may come at once.
SendBudget::SendBudget(SendRate rate, Clock::time_point now)
    : rate_(rate),
      frames_(static_cast<double>(rate.frames_per_second) * kSendBurstSeconds),
      bytes_(static_cast<double>(rate.bytes_per_second) * kSendBurstSeconds),
      at_(now) {}

void SendBudget::refill_locked(Clock::time_point now) {
  // A time older than the last refill changes nothing, so callers whose times arrive out of order
  // can't refill one span twice.
  if (now <= at_) return;
  const double seconds = std::chrono::duration<double>(now - at_).count();
  frames_ = std::min<double>(frames_ + seconds * rate_.frames_per_second,
                             static_cast<double>(rate_.frames_per_second) * kSendBurstSeconds);
  bytes_ = std::min<double>(bytes_ + seconds * rate_.bytes_per_second,
                            static_cast<double>(rate_.bytes_per_second) * kSendBurstSeconds);
  at_ = now;
}

void SendBudget::owe(std::uint64_t frames, std::uint64_t bytes) {
  std::lock_guard lock(mutex_);
  // Answers that never come don't pile up: at most 64 frames and 64 * 1024 = 65536 bytes are free
  // at any moment.
  owed_frames_ = std::min(owed_frames_ + frames, kMostAnswersOwed);
  owed_bytes_ = std::min(owed_bytes_ + bytes, kMostAnswersOwed * kMostAnswerBytes);
}

bool SendBudget::spend(std::uint64_t frames, std::uint64_t bytes, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  // Owed answers go first. With 2 frames and 200 bytes owed, a read of 3 frames and 500 bytes is
  // charged 1 frame and 300 bytes.
  const std::uint64_t answers = std::min(frames, owed_frames_);
  owed_frames_ -= answers;
  frames -= answers;
  // Owed bytes are granted only alongside an owed frame, so a read that completes no frame pays
  // for its bytes in full.
  const std::uint64_t answer_bytes = answers == 0 ? 0 : std::min(bytes, owed_bytes_);
  owed_bytes_ -= answer_bytes;
  bytes -= answer_bytes;
  // Once the last owed frame has come, the unused bytes lapse instead of freeing later, unrelated
  // data.
  if (owed_frames_ == 0) owed_bytes_ = 0;
  refill_locked(now);
  // The charge is taken even when it overdraws. 300 frames against 256 leave -44 and return false;
  // at 64 a second, wait then gives 44 / 64 = 0.6875 seconds.
  frames_ -= static_cast<double>(frames);
  bytes_ -= static_cast<double>(bytes);
  const bool within = frames_ >= 0 && bytes_ >= 0;
  // The debt stops at one burst, so wait is never longer than kSendBurstSeconds, however large the
  // read.
  frames_ = std::max<double>(frames_, -static_cast<double>(rate_.frames_per_second) * kSendBurstSeconds);
  bytes_ = std::max<double>(bytes_, -static_cast<double>(rate_.bytes_per_second) * kSendBurstSeconds);
  return within;
}

SendBudget::Clock::duration SendBudget::wait(Clock::time_point now) {
  std::lock_guard lock(mutex_);
  refill_locked(now);
  const double seconds = std::max(frames_ < 0 ? -frames_ / rate_.frames_per_second : 0.0,
                                  bytes_ < 0 ? -bytes_ / rate_.bytes_per_second : 0.0);
  return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

bool SendBudget::full(Clock::time_point now) const {
  std::lock_guard lock(mutex_);
  // Twice the burst time covers the longest way back: from a debt of one burst to a full budget is
  // two bursts, 8 seconds at 4 each. It counts from the last refill, which spend and wait both
  // make.
  return now >= at_ + std::chrono::seconds(2 * kSendBurstSeconds);
}

// Gives back the count and, for a held refusal, its entry. The entry may be gone already when
// close_a_held_locked or close_all took it; ids are not reused, so the erase then does nothing.
// This takes the set's mutex: a place must not be dropped while that mutex is held, nor outlive
// its OpenChannels.
ChannelPlace::~ChannelPlace() {
  std::lock_guard lock(channels_.mutex_);
  --channels_.places_;
  if (held_) channels_.held_.erase(*held_);
}

OpenChannels::OpenChannels(ChannelBounds bounds) : bounds_(bounds), failed_tokens_(bounds.failed_burst) {}
OpenChannels::~OpenChannels() = default;

// A token bucket for one id and key. With a burst of 16 and 60 opens a minute, 16 pass at once,
// the 17th is refused, and a second later one more passes.
bool OpenChannels::take_token_locked(std::uint64_t key, Clock::time_point now) {
  const double burst = bounds_.open_burst;
  const double per_second = bounds_.opens_per_minute / 60.0;
  auto refilled = [&](const Bucket& b) {
    return std::min(burst, b.tokens + std::chrono::duration<double>(now - b.at).count() * per_second);
  };
  // Only a new key prunes. A bucket that has refilled equals a new one, so dropping it forgets
  // nothing. If kMostBuckets are still left all go, which bounds the memory, and each key starts
  // over with a full burst.
  if (buckets_.size() >= kBucketsBeforePrune && !buckets_.contains(key)) {
    std::erase_if(buckets_, [&](const auto& item) { return refilled(item.second) >= burst; });
    if (buckets_.size() >= kMostBuckets) buckets_.clear();
  }
  auto [at, added] = buckets_.try_emplace(key, Bucket{burst, now});
  Bucket& bucket = at->second;
  // A refused ask still books its refill, so fractions add up: 0.5 of a token now and half a
  // second at one a second make 1.
  bucket.tokens = refilled(bucket);
  bucket.at = now;
  if (bucket.tokens < 1.0) return false;
  bucket.tokens -= 1.0;
  return true;
}

bool OpenChannels::take_failed_token_locked(Clock::time_point now) {
  const double burst = bounds_.failed_burst;
  // The first call has no earlier time to count from, and the constructor has already filled the
  // budget.
  if (failed_at_ != Clock::time_point{} && now > failed_at_) {
    failed_tokens_ = std::min(
        burst, failed_tokens_ + std::chrono::duration<double>(now - failed_at_).count() * bounds_.failed_per_second);
  }
  // The time only moves forward, so an older `now` can't set up a second refill of the same span.
  if (now > failed_at_) failed_at_ = now;
  if (failed_tokens_ < 1.0) return false;
  failed_tokens_ -= 1.0;
  return true;
}

// A channel already asked to close can't give way again, so it doesn't count.
bool OpenChannels::holds_kind_locked(std::string_view terminal_id, ChannelKind kind) const {
  return std::any_of(open_.begin(), open_.end(), [&](const auto& item) {
    const Entry& e = item.second;
    return !e.leaving && e.owner.kind == kind && e.owner.terminal_id == terminal_id;
  });
}

bool OpenChannels::close_a_held_locked(std::vector<std::function<void()>>& closes) {
  if (held_.empty()) return false;
  std::unordered_map<std::uint64_t, std::size_t> by_key;
  // With one key holding ids 1, 4 and 5 and another holding id 2, the first key has the most and
  // id 1 closes.
  for (const auto& [id, held] : held_) ++by_key[held.key];
  auto most = std::max_element(by_key.begin(), by_key.end(),
                               [](const auto& a, const auto& b) { return a.second < b.second; });
  // Ids grow: the first of that key is its oldest.
  for (auto at = held_.begin(); at != held_.end(); ++at) {
    if (at->second.key != most->first) continue;
    // The entry leaves the map before its connection ends, so the next call picks another. Its
    // place stays counted until the ChannelPlace is dropped.
    closes.push_back(std::move(at->second.close));
    held_.erase(at);
    return true;
  }
  return false;
}

// The order of the checks decides what a refusal costs: Full takes no token, TooFast leaves the
// failed opens' budget alone, and Failing has already used one of the key's own tokens.
std::shared_ptr<ChannelPlace> OpenChannels::ask_to_open(std::string_view terminal_id, std::string_view api_key,
                                                        ChannelKind kind, OpenRefusal& refusal,
                                                        Clock::time_point now, bool held_to_failed) {
  std::vector<std::function<void()>> closes;
  std::shared_ptr<ChannelPlace> place;
  {
    std::lock_guard lock(mutex_);
    refusal = OpenRefusal::None;
    const bool full = places_ >= bounds_.most_open;
    // At the bound, only a terminal whose own channel would give way comes
    // in, or one for which a held refused connection can close.
    if (full && !holds_kind_locked(terminal_id, kind) && held_.empty()) {
      refusal = OpenRefusal::Full;
    } else if (!take_token_locked(bucket_key(terminal_id, api_key), now)) {
      refusal = OpenRefusal::TooFast;
    } else {
      auto passed = passed_.find(bucket_key(terminal_id, api_key));
      const bool known = !held_to_failed || (passed != passed_.end() && passed->second > now);
      if (!known && !take_failed_token_locked(now)) {
        refusal = OpenRefusal::Failing;
      } else {
        if (full) close_a_held_locked(closes);
        // At the bound this takes places_ past most_open until whatever gives way is gone. add
        // reads that excess as the sign to close one of the terminal's own channels.
        ++places_;
        place = std::make_shared<ChannelPlace>(*this);
        place->failed_token_ = !known;
      }
    }
  }
  // Made outside the lock: a close that drops its place within the call would lock the same mutex
  // again.
  for (auto& close : closes) close();
  return place;
}

void OpenChannels::checked(ChannelPlace& place, std::string_view terminal_id, std::string_view api_key, bool passed,
                           Clock::time_point now) {
  std::lock_guard lock(mutex_);
  const auto key = bucket_key(terminal_id, api_key);
  // Cleared by the first report, so a second one for the same place can't give the token back
  // twice. After a failed check the token stays spent.
  const bool token = std::exchange(place.failed_token_, false);
  if (!passed) {
    passed_.erase(key);
    return;
  }
  if (token) failed_tokens_ = std::min<double>(bounds_.failed_burst, failed_tokens_ + 1.0);
  pass_locked(key, now);
}

void OpenChannels::vouch(std::string_view terminal_id, std::string_view api_key, Clock::time_point now) {
  std::lock_guard lock(mutex_);
  pass_locked(bucket_key(terminal_id, api_key), now);
}

void OpenChannels::pass_locked(std::uint64_t key, Clock::time_point now) {
  // Renewing a known key never prunes. If dropping the expired ones makes no room all are
  // forgotten, and those terminals are held to the failed opens' budget until they pass or are
  // vouched for again.
  if (passed_.size() >= kMostPassed && !passed_.contains(key)) {
    std::erase_if(passed_, [&](const auto& item) { return item.second <= now; });
    if (passed_.size() >= kMostPassed) passed_.clear();
  }
  passed_[key] = now + kPassedLife;
}

bool OpenChannels::stamp_due(std::string_view tax_id, std::string_view terminal_id, Clock::time_point now) {
  std::string key = terminal_key(tax_id, terminal_id);
  std::lock_guard lock(mutex_);
  auto at = stamped_.find(key);
  if (at != stamped_.end() && now < at->second + bounds_.stamp_every) return false;
  if (at == stamped_.end() && stamped_.size() >= kMostStamped) {
    std::erase_if(stamped_, [&](const auto& item) { return now >= item.second + bounds_.stamp_every; });
    if (stamped_.size() >= kMostStamped) stamped_.clear();
  }
  // Booked before the caller writes anything, so opens arriving together give one stamp. With 60
  // seconds between stamps, one at 0 makes an ask at 59 false and an ask at 60 true.
  stamped_[std::move(key)] = now;
  return true;
}

void OpenChannels::unstamped(std::string_view tax_id, std::string_view terminal_id) {
  const std::string key = terminal_key(tax_id, terminal_id);
  std::lock_guard lock(mutex_);
  stamped_.erase(key);
}

std::shared_ptr<SendBudget> OpenChannels::terminal_sends(std::string_view tax_id, std::string_view terminal_id,
                                                         Clock::time_point now) {
  std::string key = terminal_key(tax_id, terminal_id);
  std::lock_guard lock(mutex_);
  auto at = sends_.find(key);
  if (at != sends_.end()) return at->second;
  if (sends_.size() >= kSendBudgetsBeforePrune) {
    // A count of 1 means only this map holds the budget, and a full one would be replaced by its
    // equal. Dropping one still in use would give the terminal a second budget beside it. full
    // takes the budget's mutex inside this one; the budget never takes this one.
    std::erase_if(sends_, [&](const auto& item) { return item.second.use_count() == 1 && item.second->full(now); });
  }
  const SendRate rate{2 * bounds_.channel_sends.frames_per_second, 2 * bounds_.channel_sends.bytes_per_second};
  auto budget = std::make_shared<SendBudget>(rate, now);
  sends_.emplace(std::move(key), budget);
  return budget;
}

std::shared_ptr<ChannelPlace> OpenChannels::hold_refused(std::string_view terminal_id, std::string_view api_key,
                                                         std::function<void()> close) {
  std::lock_guard lock(mutex_);
  // Held refusals take at most half the bound: the rest stays the
  // channels', with no held connection to close first.
  if (closing_ || places_ >= bounds_.most_open || held_.size() >= bounds_.most_open / 2) return nullptr;
  auto id = next_held_++;
  held_.emplace(id, Held{bucket_key(terminal_id, api_key), std::move(close)});
  ++places_;
  return std::make_shared<ChannelPlace>(*this, id);
}

std::size_t OpenChannels::held_refused() const {
  std::lock_guard lock(mutex_);
  return held_.size();
}

std::size_t OpenChannels::places() const {
  std::lock_guard lock(mutex_);
  return places_;
}

std::uint64_t OpenChannels::add(ChannelOwner owner, ChannelGoAway go_away) {
  std::vector<ChannelGoAway> replaced;
  std::unique_lock lock(mutex_);
  auto id = next_id_++;
  const bool closing = closing_;
  std::uint16_t ended_code = 0;
  if (!closing && owner.checked_from != Clock::time_point{}) {
    auto ended = ended_.find(terminal_key(owner.tax_id, owner.terminal_id));
    // A check begun at 10 with the terminal's close at 12 ends this socket with the stored code; a
    // check begun at 13 goes on. Equal times count as ended.
    if (ended != ended_.end() && ended->second.at >= owner.checked_from) ended_code = ended->second.code;
  }
  if (!closing && ended_code == 0) {
    // The terminal's own channels of this kind, oldest first (ids grow).
    std::vector<std::uint64_t> own;
    for (const auto& [other, entry] : open_) {
      if (!entry.leaving && entry.owner.kind == owner.kind && entry.owner.terminal_id == owner.terminal_id &&
          entry.owner.tax_id == owner.tax_id) {
        own.push_back(other);
      }
    }
    std::sort(own.begin(), own.end());
    // Leaves one slot for the newcomer: with a bound of 4 and 4 channels of its own, keep is 3 and
    // the oldest goes.
    std::size_t keep = bounds_.per_terminal > 0 ? bounds_.per_terminal - 1 : 0;
    // Let in past the bound in all: one of its own gives way.
    if (places_ > bounds_.most_open) keep = std::min(keep, own.size() > 0 ? own.size() - 1 : 0);
    for (std::size_t i = 0; i + keep < own.size(); ++i) replace_locked(open_.at(own[i]), replaced);
  }
  // Listed even when it must leave at once, because close_all waits on the size of this map. The
  // leaving mark keeps it out of later counts of the terminal's channels.
  open_.emplace(id, Entry{std::move(owner), go_away, closing || ended_code != 0});
  lock.unlock();
  if (closing) go_away(ws_channel::kCloseGoingAway);
  if (ended_code != 0) go_away(ended_code);
  for (auto& request : replaced) request(ws_channel::kCloseReplaced);
  return id;
}

void OpenChannels::replace_locked(Entry& entry, std::vector<ChannelGoAway>& requests) {
  if (entry.leaving) return;
  entry.leaving = true;
  requests.push_back(entry.go_away);
  // A second holder of a terminal's key shows here; the key itself never.
  logging::emit_limited("websocket_replaced", logging::Level::Warn, kTarget,
                        "terminal websocket replaced by a newer one of its terminal",
                        {{"tax_id", entry.owner.tax_id},
                         {"terminal_id", entry.owner.terminal_id},
                         {"capability", std::string(kind_text(entry.owner.kind))}});
}

void OpenChannels::replaced(std::uint64_t id) {
  std::vector<ChannelGoAway> requests;
  {
    std::lock_guard lock(mutex_);
    auto at = open_.find(id);
    // The socket may have been removed by now, and once closing it has already been asked to go
    // with 1001.
    if (at == open_.end() || closing_) return;
    replace_locked(at->second, requests);
  }
  for (auto& request : requests) request(ws_channel::kCloseReplaced);
}

// The end is recorded and the open sockets are walked under one lock. A socket is thus either
// listed and asked here, or added later and caught by add through ended_, provided its
// checked_from is set.
std::size_t OpenChannels::close_terminal(std::string_view tax_id, std::string_view terminal_id, std::uint16_t code,
                                         Clock::time_point now) {
  std::vector<ChannelGoAway> requests;
  {
    std::lock_guard lock(mutex_);
    // Ends past their life go first; if 4 * 1024 = 4096 or more are still left, all are forgotten.
    if (ended_.size() >= kEndedBeforePrune) {
      std::erase_if(ended_, [&](const auto& item) { return now >= item.second.at + kEndedLife; });
      if (ended_.size() >= 4 * kEndedBeforePrune) ended_.clear();
    }
    ended_[terminal_key(tax_id, terminal_id)] = Ended{now, code};
    for (auto& [id, entry] : open_) {
      if (entry.owner.tax_id == tax_id && entry.owner.terminal_id == terminal_id) {
        // Sockets already leaving are asked again with this code, and they count in the result.
        entry.leaving = true;
        requests.push_back(entry.go_away);
      }
    }
  }
  for (auto& go_away : requests) go_away(code);
  return requests.size();
}

// The only way out of open_: a socket asked to close stays listed, and counted by size, until this
// is called.
void OpenChannels::remove(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  open_.erase(id);
}

std::size_t OpenChannels::size() const {
  std::lock_guard lock(mutex_);
  return open_.size();
}

boost::asio::awaitable<void> OpenChannels::close_all(std::chrono::milliseconds limit) {
  namespace net = boost::asio;
  std::vector<ChannelGoAway> requests;
  std::vector<std::function<void()>> closes;
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the walk, so a socket that misses the walk finds the flag in add
    // and is asked to leave there.
    closing_ = true;
    for (auto& [id, entry] : open_) {
      entry.leaving = true;
      requests.push_back(entry.go_away);
    }
    // Held refusals are asked to close but not waited for: the loop below counts listed channels
    // only.
    for (auto& [id, held] : held_) closes.push_back(std::move(held.close));
    held_.clear();
  }
  for (auto& go_away : requests) go_away(ws_channel::kCloseGoingAway);
  for (auto& close : closes) close();
  auto deadline = std::chrono::steady_clock::now() + limit;
  net::steady_timer pause(co_await net::this_coro::executor);
  // Looks again every 10 ms and returns at the limit even if sockets remain, so the caller can't
  // assume the set is empty.
  while (size() > 0 && std::chrono::steady_clock::now() < deadline) {
    pause.expires_after(std::chrono::milliseconds(10));
    // as_tuple hands a timer error back as a value, so a cancelled wait doesn't throw here.
    co_await pause.async_wait(net::as_tuple(net::use_awaitable));
  }
}

}  // namespace velmora::app
