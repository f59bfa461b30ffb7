/*
 * Passes a reply's bytes to the sink installed for the current thread, either directly or through
 * a text that is emptied as it grows. A scope installs the sink and restores the outer one, a
 * single writer claims it, and draining recognises its text by address, so the same string object
 * must be used throughout.
 */
#include "base/reply_sink.hpp"

namespace velmora {

namespace {

thread_local ReplySink* current_sink = nullptr;

}  // namespace

void write_to_reply_sink(ReplySink& sink, std::string_view bytes) {
  if (bytes.empty()) return;
  sink.append(bytes);
  sink.written += bytes.size();
}

ReplySinkScope::ReplySinkScope(ReplySink* sink) : outer_(current_sink) { current_sink = sink; }

ReplySinkScope::~ReplySinkScope() { current_sink = outer_; }

ReplySink* claim_reply_sink() {
  if (current_sink == nullptr || current_sink->claimed) return nullptr;
  current_sink->claimed = true;
  return current_sink;
}

bool start_draining_reply_text(const std::string& text) {
  ReplySink* sink = claim_reply_sink();
  if (sink == nullptr) return false;
  sink->draining = &text;
  return true;
}

bool reply_text_drained(const std::string& text) {
  return current_sink != nullptr && current_sink->draining == &text;
}

void stop_draining_reply_text() {
  if (current_sink != nullptr) current_sink->draining = nullptr;
}

void drain_reply_text(std::string& text) {
  ReplySink* sink = current_sink;
  if (sink == nullptr || sink->draining != &text) return;
  // A text of 70,000 bytes stays put while nothing has been written, but goes out once something
  // has.
  if (text.size() < (sink->written == 0 ? kReplySinkFirstDrain : kReplySinkDrain)) return;
  write_to_reply_sink(*sink, text);
  text.clear();
}

}  // namespace velmora
