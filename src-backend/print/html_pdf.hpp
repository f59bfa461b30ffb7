#pragma once

// HTML to PDF through a headless browser child: bounded time, bounded
// concurrency, a fresh temporary folder per render, no files, no network.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace velmora::print {

inline constexpr std::string_view kHtmlPdfRendererSetting = "VELMORA_HTML_PDF_RENDERER";
inline constexpr std::string_view kDefaultHtmlPdfRenderer = "/usr/bin/chromium-headless-shell";

struct HtmlPdfOptions {
  std::string renderer;  // the browser program
  std::chrono::milliseconds time_limit{20'000};  // slot wait included
  // Runs when the render's folder is made and not yet locked (tests).
  std::function<void()> on_folder_made = {};
};

// The renderer named by VELMORA_HTML_PDF_RENDERER, else the default path.
std::string html_pdf_renderer_path();
HtmlPdfOptions default_html_pdf_options();

// The PDF bytes of the page (its @page rule sets paper and margins). The
// browser gets the page as a data: URL (it cannot load or open a file) and a
// proxy that leads nowhere (it reaches no address, loopback included). At
// most two renders run at once; the process group of a render past its limit
// is killed. Failures: "html is required", "html page is too large for the
// PDF renderer" (the URL must fit one program argument), "html PDF render
// timed out after 20 s", "html PDF renderer is not installed: {path}", "html
// PDF renderer ended without a result". Blocks the calling thread: run it off
// the async workers. The temporary folder is always removed.
TextResult<std::vector<std::uint8_t>> render_html_to_pdf(std::string_view html,
                                                         const HtmlPdfOptions& options = default_html_pdf_options());

// Removes the `velmora-pdf-*` folders of the temporary folder that no render
// holds (left by a killed process); the number removed. Run at start-up.
// A render makes and locks its folder under a shared lock of the temporary
// folder; the prune tests each folder under its exclusive lock and leaves
// the folders alone while a render of any process is making one.
std::size_t prune_stale_html_pdf_folders();

using HtmlPdfDone = std::function<void(TextResult<std::vector<std::uint8_t>>)>;

// The same render on a thread of its own; `done` runs on that thread with
// the result (post it back to the caller's executor). Nothing waits here.
void start_html_pdf_render(std::string html, HtmlPdfOptions options, HtmlPdfDone done);

}  // namespace velmora::print
