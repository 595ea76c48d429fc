#include "dump/picture.h"

#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "dump/pitch_name.h"
#include "outfile/outfile.h"
#include "song/utf8.h"

namespace dump {
namespace {

constexpr double kLeft = 64, kRight = 24;  // room for note names, and a little air
constexpr double kHeader = 78;             // title, facts and legend
constexpr double kLabelBand = 16;          // above each row: marker and tempo labels
constexpr double kTimeBand = 20;           // below each row: the time labels
constexpr double kRowGap = 12;
constexpr double kRowWidth = kRowSeconds * kPixelsPerSecond;
constexpr double kMinWidth = 640;    // a short song is stretched to this
constexpr double kRollHeight = 300;  // aimed at for the pitch range of a row
constexpr double kMinSemitone = 3, kMaxSemitone = 14;
// Back voices are drawn taller, so that voices on one pitch at one time all show.
constexpr double kVoiceHeight[3] = {0.5, 0.75, 1.0};

constexpr Rgb kMarkerColour = {148, 103, 189};
constexpr Rgb kTempoColour = {214, 39, 40};

struct Layout {
  double seconds = 0;      // length of the song
  double row_seconds = 0;  // time across one row
  int rows = 1;
  double plot_w = 0, pps = 0;
  int lo = 60, hi = 72;  // lowest and highest key band
  double semitone = 0;   // band height
  double plot_h = 0, row_h = 0;
  int width = 0, height = 0;
};

void SetColour(cairo_t* cr, Rgb c, double alpha = 1) {
  cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}
void SetGrey(cairo_t* cr, double v) {
  cairo_set_source_rgb(cr, v, v, v);
}

bool IsBlackKey(int key) {
  const int pc = ((key % 12) + 12) % 12;
  return pc == 1 || pc == 3 || pc == 6 || pc == 8 || pc == 10;
}

Layout ChooseLayout(const SongTimeline& line, uint32_t pass_rate) {
  Layout l;
  l.seconds = double(line.total_passes) / pass_rate;
  const double shown = l.seconds > 0 ? l.seconds : 1;
  if (shown <= kRowSeconds) {
    l.row_seconds = shown;
    l.plot_w = std::max(kMinWidth, std::ceil(shown * kPixelsPerSecond));
  } else {
    // Compared as doubles: a slow song at a low pass rate lasts more rows than an int holds.
    l.rows = int(std::min(double(kMaxRows), std::ceil(shown / kRowSeconds)));
    l.row_seconds = shown / l.rows;
    l.plot_w = kRowWidth;
  }
  l.pps = l.plot_w / l.row_seconds;

  bool any = false;
  double lo = 0, hi = 0;
  for (const auto& notes : line.voices) {
    for (const TimedNote& n : notes) {
      const double key = PitchOfIncrement(n.increment, pass_rate).key;
      lo = any ? std::min(lo, key) : key;
      hi = any ? std::max(hi, key) : key;
      any = true;
    }
  }
  if (any) {
    l.lo = int(std::lround(lo)) - 2;
    l.hi = int(std::lround(hi)) + 2;
    while (l.hi - l.lo < 12) {
      --l.lo;
      if (l.hi - l.lo < 12) ++l.hi;
    }
  }
  const int bands = l.hi - l.lo + 1;
  // Whole pixels per band read best; only the widest ranges (increments span 13
  // octaves at most) get thinner bands, so that a row never outgrows its height.
  l.semitone = std::min(std::floor(kRollHeight / bands), kMaxSemitone);
  if (l.semitone < kMinSemitone) l.semitone = kRollHeight / bands;
  l.plot_h = bands * l.semitone;
  l.row_h = kLabelBand + l.plot_h + kTimeBand + kRowGap;
  l.width = int(kLeft + l.plot_w + kRight);
  l.height = int(kHeader + l.rows * l.row_h);
  return l;
}

// A time step between labelled ticks that leaves them at least 70 pixels apart.
double TickStep(double pps) {
  constexpr double kSteps[] = {0.05, 0.1, 0.2, 0.25, 0.5, 1,    2,    5,    10,   15,
                               30,   60,  120, 300,  600, 1200, 1800, 3600, 7200, 18000};
  for (double s : kSteps) {
    if (s * pps >= 70) return s;
  }
  return std::ceil(70 / pps / 3600) * 3600;
}

std::string TimeLabel(double t, double step, double total) {
  char text[40];
  if (total >= 60 && step >= 1) {
    const long s = std::lround(t);
    std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
  } else if (step < 1) {
    std::snprintf(text, sizeof text, "%.2f s", t);
  } else {
    std::snprintf(text, sizeof text, "%.0f s", t);
  }
  return text;
}

void Text(cairo_t* cr, double x, double y, const std::string& s, double size, bool bold = false,
          double align = 0) {
  cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL,
                         bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  cairo_move_to(cr, x - align * ext.x_advance, y);
  cairo_show_text(cr, s.c_str());
}

double TextWidth(cairo_t* cr, const std::string& s, double size) {
  cairo_set_font_size(cr, size);
  cairo_text_extents_t ext;
  cairo_text_extents(cr, s.c_str(), &ext);
  return ext.x_advance;
}

void VerticalLine(cairo_t* cr, double x, double top, double bottom, Rgb c, bool dashed) {
  SetColour(cr, c);
  cairo_set_line_width(cr, 1.5);
  if (dashed) {
    const double dash[] = {4, 3};
    cairo_set_dash(cr, dash, 2, 0);
  }
  cairo_move_to(cr, x, top);
  cairo_line_to(cr, x, bottom);
  cairo_stroke(cr);
  cairo_set_dash(cr, nullptr, 0, 0);
}

void DrawHeader(cairo_t* cr, const SongTimeline& line, uint32_t pass_rate, const Layout& l,
                const std::string& title) {
  SetGrey(cr, 0.1);
  Text(cr, kLeft, 24, title, 16, true);
  char facts[200];
  std::snprintf(facts, sizeof facts,
                "%.2f s, %llu units from tempo count %u at %u passes per second;"
                " pitches in equal temperament, A4 = 440 Hz",
                l.seconds, (unsigned long long)line.total_units, line.start_tempo, pass_rate);
  SetGrey(cr, 0.35);
  Text(cr, kLeft, 44, facts, 11);

  double x = kLeft;
  const double y = 64;
  for (int v = 0; v < 3; ++v) {
    SetColour(cr, kVoiceColours[v]);
    cairo_rectangle(cr, x, y - 9, 22, 10);
    cairo_fill(cr);
    SetGrey(cr, 0.1);
    const std::string name = "voice " + std::to_string(v + 1);
    Text(cr, x + 28, y, name, 12);
    x += 28 + TextWidth(cr, name, 12) + 20;
  }
  VerticalLine(cr, x + 4, y - 11, y + 2, kMarkerColour, true);
  SetGrey(cr, 0.1);
  Text(cr, x + 12, y, "marker (K1, K2, ...)", 12);
  x += 12 + TextWidth(cr, "marker (K1, K2, ...)", 12) + 20;
  VerticalLine(cr, x + 4, y - 11, y + 2, kTempoColour, false);
  SetGrey(cr, 0.1);
  Text(cr, x + 12, y, "tempo change (new tempo count)", 12);
}

void DrawRow(cairo_t* cr, const SongTimeline& line, uint32_t pass_rate, const Layout& l, int row) {
  const double top = kHeader + row * l.row_h + kLabelBand;
  const double t0 = row * l.row_seconds;
  const double t1 = t0 + l.row_seconds;
  // Only the last row may end before the plot's right edge.
  const double row_w = std::min(l.plot_w, std::max(0.0, (l.seconds - t0) * l.pps));
  auto X = [&](double t) { return kLeft + (t - t0) * l.pps; };
  auto Y = [&](double key) { return top + (l.hi + 0.5 - key) * l.semitone; };

  for (int key = l.lo; key <= l.hi; ++key) {
    SetGrey(cr, IsBlackKey(key) ? 0.93 : 0.985);
    cairo_rectangle(cr, kLeft, Y(key) - l.semitone / 2, l.plot_w, l.semitone);
    cairo_fill(cr);
    if (((key % 12) + 12) % 12 == 0) {
      SetGrey(cr, 0.72);
      cairo_set_line_width(cr, 1);
      cairo_move_to(cr, kLeft, std::round(Y(key) + l.semitone / 2) + 0.5);
      cairo_line_to(cr, kLeft + l.plot_w, std::round(Y(key) + l.semitone / 2) + 0.5);
      cairo_stroke(cr);
      SetGrey(cr, 0.2);
      Text(cr, kLeft - 6, Y(key) + 4, NoteName(key), 11, false, 1);
    } else if (l.semitone >= 10 && IsBlackKey(key - 1) && IsBlackKey(key + 1)) {
      // D, G and A: names between black keys never crowd their neighbours'.
      SetGrey(cr, 0.5);
      Text(cr, kLeft - 6, Y(key) + 3, NoteName(key), 8, false, 1);
    }
  }

  const double step = TickStep(l.pps);
  const long first = std::lround(std::ceil(t0 / step - 1e-9));
  for (long k = first; k * step <= t1 + 1e-9; ++k) {
    const double t = double(k) * step;
    const double x = std::round(X(t)) + 0.5;
    SetGrey(cr, 0.8);
    cairo_set_line_width(cr, 1);
    cairo_move_to(cr, x, top);
    cairo_line_to(cr, x, top + l.plot_h);
    cairo_stroke(cr);
    SetGrey(cr, 0.3);
    Text(cr, x, top + l.plot_h + 14, TimeLabel(t, step, l.seconds), 10, false, 0.5);
  }

  cairo_save(cr);
  cairo_rectangle(cr, kLeft, top, row_w, l.plot_h);
  cairo_clip(cr);
  for (int v = 2; v >= 0; --v) {
    SetColour(cr, kVoiceColours[v]);
    const double h = l.semitone * kVoiceHeight[v];
    for (const TimedNote& n : line.voices[v]) {
      const double start = double(n.start_passes) / pass_rate;
      const double end = double(n.start_passes + n.passes) / pass_rate;
      if (end <= t0 || start >= t1) continue;
      const double x0 = X(start), x1 = X(end);
      // A sliver of background between notes keeps repeated notes apart.
      const double w = x1 - x0 > 3 ? x1 - x0 - 1 : x1 - x0;
      const double y = Y(PitchOfIncrement(n.increment, pass_rate).key) - h / 2;
      cairo_rectangle(cr, x0, y, w, h);
      cairo_fill(cr);
    }
  }
  cairo_restore(cr);

  // Tempo labels go right of their line and marker labels left of theirs, so the
  // two written in one turn stay apart; a label that would run into the one
  // before it is left out.
  auto mark = [&](const TimedEvent& e, Rgb colour, bool dashed, const std::string& label, bool left,
                  double& free_x) {
    const double t = double(e.passes) / pass_rate;
    if (t < t0 || t > t1 || (t == t1 && row + 1 < l.rows)) return;
    const double x = X(t);
    VerticalLine(cr, x, top - 4, top + l.plot_h, colour, dashed);
    const double w = TextWidth(cr, label, 10);
    const double start = left ? x - 3 - w : x + 3;
    if (start < free_x) return;
    SetColour(cr, colour);
    Text(cr, start, top - 5, label, 10);
    free_x = start + w + 4;
  };
  double free_x = 0;
  for (const TimedEvent& e : line.tempo_changes) {
    mark(e, kTempoColour, false, std::to_string(e.tempo_after), false, free_x);
  }
  free_x = 0;
  for (std::size_t i = 0; i < line.markers.size(); ++i) {
    // Formatted in place: "K" + std::to_string() trips a false -Wrestrict in g++ 12 at -O3.
    char label[24];
    std::snprintf(label, sizeof label, "K%zu", i + 1);
    mark(line.markers[i], kMarkerColour, true, label, true, free_x);
  }

  SetGrey(cr, 0.55);
  cairo_set_line_width(cr, 1);
  cairo_rectangle(cr, kLeft - 0.5, top - 0.5, l.plot_w + 1, l.plot_h + 1);
  cairo_stroke(cr);
}

void Draw(cairo_t* cr, const SongTimeline& line, uint32_t pass_rate, const Layout& l,
          const std::string& title) {
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  DrawHeader(cr, line, pass_rate, l, title);
  for (int row = 0; row < l.rows; ++row) DrawRow(cr, line, pass_rate, l, row);
}

// Where Cairo's stream writer puts the bytes, and why it failed if it did.
struct PictureSink {
  outfile::OutFile file;
  std::string error;
};

cairo_status_t WriteToFile(void* closure, const unsigned char* data, unsigned int length) {
  auto* sink = static_cast<PictureSink*>(closure);
  return outfile::WriteBytes(sink->file, data, length, sink->error) ? CAIRO_STATUS_SUCCESS
                                                                    : CAIRO_STATUS_WRITE_ERROR;
}

bool EndsWith(const std::string& s, std::string_view tail) {
  if (s.size() < tail.size()) return false;
  for (std::size_t i = 0; i < tail.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(s[s.size() - tail.size() + i])) != tail[i]) {
      return false;
    }
  }
  return true;
}

}  // namespace

void ReleasePictureCaches() {
  cairo_debug_reset_static_data();
  FcFini();
}

bool IsPicturePath(const std::string& path) {
  return EndsWith(path, ".png") || EndsWith(path, ".svg");
}

bool DrawPicture(const SongTimeline& line, uint32_t pass_rate, const std::string& title,
                 const std::string& path, std::string& error) {
  if (!IsPicturePath(path)) {
    error = "a picture must be named .png or .svg";
    return false;
  }
  const Layout l = ChooseLayout(line, pass_rate);
  PictureSink sink;
  if (!outfile::Open(path, sink.file, error)) return false;
  const bool svg = EndsWith(path, ".svg");
  cairo_surface_t* surface =
      svg ? cairo_svg_surface_create_for_stream(WriteToFile, &sink, l.width, l.height)
          : cairo_image_surface_create(CAIRO_FORMAT_RGB24, l.width, l.height);
  cairo_t* cr = cairo_create(surface);
  // A file name may be any bytes; a drawn title may not.
  Draw(cr, line, pass_rate, l, song::ValidUtf8(title));
  cairo_status_t status = cairo_status(cr);
  cairo_destroy(cr);
  if (status == CAIRO_STATUS_SUCCESS) {
    if (svg) {
      cairo_surface_finish(surface);
      status = cairo_surface_status(surface);
    } else {
      status = cairo_surface_write_to_png_stream(surface, WriteToFile, &sink);
    }
  }
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    error = sink.error.empty() ? cairo_status_to_string(status) : sink.error;
    outfile::Abandon(sink.file);
    return false;
  }
  return outfile::Commit(sink.file, error);
}

}  // namespace dump
