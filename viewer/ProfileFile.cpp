/*
 * Saves and loads a chart profile: the alarm and mail settings, then each chart with its view, its
 * tags and the points each tag's value line holds, all as fixed-size records compressed with zlib.
 * EncodeProfile lays the records into a zero-filled block of at least ProfileEstimate bytes and
 * appends a big-endian CRC-32 of that body; WriteProfileContent then deflates the block into the
 * file. ReadProfileContent inflates a file up to a size limit, then checks the CRC and the
 * signature. DecodeProfile walks the records through a bounded Source, checking each count against
 * the bytes left before it builds charts into the given TCharts. Whatever lies between the last
 * record and the checksum is filler and is skipped.
 */
#include "viewer/ProfileFile.h"

#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "common/AtomicFile.h"
#include "common/ByteOrder.h"
#include "common/CRC.h"
#include "common/ShortString.h"
#include "viewer/ClientStructures.h"

namespace vanta::viewer {

namespace {

// E = 1320 + 876 C + sum over charts (284 T + 272 points held by each tag's value line).
constexpr std::uint64_t kEstimateBase = 1320;
constexpr std::uint64_t kEstimateChart = 876;
constexpr std::uint64_t kEstimateTag = 284;
constexpr std::uint64_t kEstimatePoint = 272;

// The compressed stream is produced and consumed in pieces of this size.
constexpr std::size_t kChunk = 1024000;

// Offsets in the settings at the start of the content.
enum : std::size_t {
  // The spacing shows the field sizes: each text field takes 256 bytes (mail source at 24,
  // destination at 280), each integer four (port at 792, user at 796), and each flag one.
  kChartCountAt = 16, kWaitSecondsAt = 18, kWaitEnabledAt = 22, kMailEnabledAt = 23,
  kMailSourceAt = 24, kMailDestinationAt = 280, kSmtpHostAt = 536, kSmtpPortAt = 792,
  kSmtpUserAt = 796, kSmtpPasswordAt = 1052,
};

// Offsets in a chart record.
enum : std::size_t {
  // The point count comes last, at kSampleCounterAt; it holds the number of points written per
  // tag, which can be less than the chart's own counter.
  kDepthAt = 0, kElevationAt = 4, kRotationAt = 8, kZoomAt = 12, kHorizOffsetAt = 16,
  kVertOffsetAt = 20, kView3DAt = 24, kNameAt = 25, kTagCountAt = 281, kRefreshRateAt = 285,
  kSampleCountAt = 289, kWindowSamplesAt = 293, kActiveAt = 297, kAsynchronousAt = 298,
  kHorizAutoAt = 299, kVertAutoAt = 300, kVertMinAt = 301, kVertMaxAt = 305, kHorizMinAt = 309,
  kHorizMaxAt = 313, kVertLabelAt = 317, kHorizLabelAt = 573, kSampleCounterAt = 829,
};

// Offsets in a tag record.
enum : std::size_t {
  // Only the value line's visibility is stored; the reader gives the average line the same. The
  // average period is a double and takes eight bytes.
  kItemIdAt = 0, kAlarmEnabledAt = 256, kThresholdAt = 257, kDeadbandAt = 261,
  kValueTitleAt = 265, kValueColorAt = 521, kValueWidthAt = 525, kValueStyleAt = 529,
  kVisibleAt = 530, kAverageTitleAt = 531, kAverageColorAt = 787, kAverageWidthAt = 791,
  kAverageStyleAt = 795, kAveragePeriodAt = 796,
};

// Offsets in a point.
enum : std::size_t { kLabelAt = 0, kXAt = 256, kYAt = 264 };

// Stores the reason and returns false, so a check can end with return Fail(...). The new text may
// include the old reason, as DecodeProfile's does, because the argument is built before reason is
// assigned.
bool Fail(std::string& reason, std::string why) {
  reason = std::move(why);
  return false;
}

// Booleans take one byte, 1 or 0; the readers treat any nonzero byte as true.
std::uint8_t Flag(bool on) { return on ? 1 : 0; }

std::string Text(const std::uint8_t* field) { return std::string(GetShortStringField(field)); }

// --- writing ---------------------------------------------------------------------------------

// The points each tag of a chart stores, and the SampleCounter stored with them: the reader takes
// exactly SampleCounter points per tag. A chart that took more samples than its lines keep (the
// oldest points were trimmed) stores the points its tags still hold, renumbered 0..N-1 as a
// capture of just those samples would have placed them, with N as its counter; so it reads back
// with every x position below the counter, and the next capture goes on after the last point.
std::size_t StoredPoints(const TChartInfo& chart) {
  // A negative counter counts as 0. Example: counter 500 and two tags holding 300 and 320 points
  // give n = 300, so each tag stores its newest 300 points.
  std::size_t n = static_cast<std::size_t>(std::max(chart.SampleCounter, 0));
  for (const auto& tag : chart.Tags()) n = std::min(n, tag->ValueSeries.Count());
  return n;
}

std::uint64_t RecordBytes(const TCharts& charts) {
  // The exact size of the header and every record the encoder writes, with no filler. A chart
  // without tags adds only its own record.
  std::uint64_t bytes = kProfileHeaderSize;
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    const TChartInfo& chart = *charts.GetChart(c);
    bytes += kChartRecordSize +
             chart.Tags().size() * (kTagRecordSize + kPointRecordSize * StoredPoints(chart));
  }
  return bytes;
}

// Hands out the next bytes of a zero-filled block.
class Cursor {
 public:
  // Keeps no end of its own: EncodeProfile sizes the block to at least RecordBytes, so every Next
  // stays inside it. Each call returns where the field starts and moves past n bytes.
  explicit Cursor(std::uint8_t* at) : at_(at) {}
  std::uint8_t* Next(std::size_t n) {
    std::uint8_t* p = at_;
    at_ += n;
    return p;
  }

 private:
  std::uint8_t* at_;
};

void EncodeSettings(std::uint8_t* p, std::uint16_t chartCount, const TAlarmSettings& a) {
  // The signature sits at the very start; ReadProfileContent compares these bytes before anything
  // is decoded.
  std::memcpy(p, kProfileSignature.data(), kProfileSignature.size());
  PutU16(p + kChartCountAt, chartCount);
  PutI32(p + kWaitSecondsAt, a.AlarmWaitSeconds);
  p[kWaitEnabledAt] = Flag(a.AlarmWaitEnabled);
  p[kMailEnabledAt] = Flag(a.MailEnabled);
  PutShortStringField(p + kMailSourceAt, a.MailSource);
  PutShortStringField(p + kMailDestinationAt, a.MailDestination);
  PutShortStringField(p + kSmtpHostAt, a.SmtpHost);
  PutI32(p + kSmtpPortAt, a.SmtpPort);
  PutShortStringField(p + kSmtpUserAt, a.SmtpUser);
  PutShortStringField(p + kSmtpPasswordAt, a.SmtpPassword);
}

void EncodeChart(std::uint8_t* p, const TChartInfo& chart, std::size_t points) {
  PutI32(p + kDepthAt, chart.View.Chart3DPercent);
  PutI32(p + kElevationAt, chart.View.Elevation);
  PutI32(p + kRotationAt, chart.View.Rotation);
  PutI32(p + kZoomAt, chart.View.Zoom);
  PutI32(p + kHorizOffsetAt, chart.View.HorizOffset);
  PutI32(p + kVertOffsetAt, chart.View.VertOffset);
  p[kView3DAt] = Flag(chart.View.View3D);
  PutShortStringField(p + kNameAt, chart.Name);
  PutI32(p + kTagCountAt, static_cast<std::int32_t>(chart.Tags().size()));
  PutI32(p + kRefreshRateAt, chart.RefreshRate);
  PutI32(p + kSampleCountAt, chart.SampleCount);
  PutI32(p + kWindowSamplesAt, chart.WindowSamples);
  p[kActiveAt] = Flag(chart.Active);
  p[kAsynchronousAt] = Flag(chart.Asynchronous);
  p[kHorizAutoAt] = Flag(chart.HorizAuto);
  p[kVertAutoAt] = Flag(chart.VertAuto);
  PutI32(p + kVertMinAt, chart.VertMin);
  PutI32(p + kVertMaxAt, chart.VertMax);
  PutI32(p + kHorizMinAt, chart.HorizMin);
  PutI32(p + kHorizMaxAt, chart.HorizMax);
  PutShortStringField(p + kVertLabelAt, chart.VertLabel);
  PutShortStringField(p + kHorizLabelAt, chart.HorizLabel);
  // Writes the points stored per tag, not SampleCounter, because the reader takes exactly this
  // many points for each tag.
  PutI32(p + kSampleCounterAt, static_cast<std::int32_t>(points));
}

void EncodeTag(std::uint8_t* p, const TChartItemInfo& tag) {
  const TSeries& value = tag.ValueSeries;
  const TSeries& average = tag.AverageSeries;
  PutShortStringField(p + kItemIdAt, tag.ItemID);
  p[kAlarmEnabledAt] = Flag(tag.AlarmEnabled);
  PutI32(p + kThresholdAt, tag.AlarmThreshold);
  PutI32(p + kDeadbandAt, tag.AlarmDeadband);
  PutShortStringField(p + kValueTitleAt, value.Title);
  PutU32(p + kValueColorAt, value.Color);
  PutI32(p + kValueWidthAt, value.PenWidth);
  // The pen style is stored as its enum value in one byte; DecodeStyle refuses any value above
  // DashDotDot.
  p[kValueStyleAt] = static_cast<std::uint8_t>(value.Style);
  p[kVisibleAt] = Flag(value.LinePenVisible);
  PutShortStringField(p + kAverageTitleAt, average.Title);
  PutU32(p + kAverageColorAt, average.Color);
  PutI32(p + kAverageWidthAt, average.PenWidth);
  p[kAverageStyleAt] = static_cast<std::uint8_t>(average.Style);
  // Written as a double; DecodePeriod turns it back into a whole count of at least 1.
  PutDouble(p + kAveragePeriodAt, average.Period);
}

void EncodePoint(std::uint8_t* p, const TPoint& point, double x) {
  PutShortStringField(p + kLabelAt, point.label);
  PutDouble(p + kXAt, x);
  PutDouble(p + kYAt, point.y);
}

void EncodeTagPoints(Cursor& out, const TSeries& line, std::size_t points, bool renumber) {
  // StoredPoints never exceeds the line's Count, so this cannot wrap; it picks the newest points.
  // Example: 320 points with 300 stored gives indexes 20..319, written with x 0..299 when
  // renumbered, otherwise with their own x.
  const std::size_t first = line.Count() - points;
  for (std::size_t i = 0; i < points; ++i) {
    const TPoint& point = line.Point(first + i);
    EncodePoint(out.Next(kPointRecordSize), point, renumber ? static_cast<double>(i) : point.x);
  }
}

// --- reading ---------------------------------------------------------------------------------

// Hands out the bytes of a content block, never past its end.
class Source {
 public:
  explicit Source(std::span<const std::uint8_t> bytes) : bytes_(bytes) {}
  std::size_t Left() const { return bytes_.size() - pos_; }
  std::size_t Position() const { return pos_; }
  // Reads at an absolute position without a bound check; DecodeChart uses it only to look ahead
  // inside tag records it has already bounded.
  const std::uint8_t* At(std::size_t pos) const { return bytes_.data() + pos; }
  // Returns null without moving when fewer than n bytes are left.
  const std::uint8_t* Take(std::size_t n) {
    if (n > Left()) return nullptr;
    const std::uint8_t* p = bytes_.data() + pos_;
    pos_ += n;
    return p;
  }

 private:
  std::span<const std::uint8_t> bytes_;
  std::size_t pos_ = 0;
};

// DecodeProfile reads the chart count itself, and ReadProfileContent has already checked the
// signature.
void DecodeSettings(const std::uint8_t* p, TAlarmSettings& a) {
  a.AlarmWaitSeconds = GetI32(p + kWaitSecondsAt);
  a.AlarmWaitEnabled = p[kWaitEnabledAt] != 0;
  a.MailEnabled = p[kMailEnabledAt] != 0;
  a.MailSource = Text(p + kMailSourceAt);
  a.MailDestination = Text(p + kMailDestinationAt);
  a.SmtpHost = Text(p + kSmtpHostAt);
  a.SmtpPort = GetI32(p + kSmtpPortAt);
  a.SmtpUser = Text(p + kSmtpUserAt);
  a.SmtpPassword = Text(p + kSmtpPasswordAt);
}

// Both ends are included.
bool InRange(std::int32_t value, TRange range) { return value >= range.min && value <= range.max; }

TChartSettings DecodeChartSettings(const std::uint8_t* p) {
  TChartSettings s;
  s.Name = Text(p + kNameAt);
  s.RefreshRate = GetI32(p + kRefreshRateAt);
  s.SampleCount = GetI32(p + kSampleCountAt);
  s.WindowSamples = GetI32(p + kWindowSamplesAt);
  s.Active = p[kActiveAt] != 0;
  s.Asynchronous = p[kAsynchronousAt] != 0;
  s.HorizAuto = p[kHorizAutoAt] != 0;
  s.VertAuto = p[kVertAutoAt] != 0;
  s.VertMin = GetI32(p + kVertMinAt);
  s.VertMax = GetI32(p + kVertMaxAt);
  s.HorizMin = GetI32(p + kHorizMinAt);
  s.HorizMax = GetI32(p + kHorizMaxAt);
  s.VertLabel = Text(p + kVertLabelAt);
  s.HorizLabel = Text(p + kHorizLabelAt);
  return s;
}

TView3D DecodeView(const std::uint8_t* p) {
  // The braces are positional, so these values must follow the order of TView3D's members.
  return {p[kView3DAt] != 0,       GetI32(p + kDepthAt),       GetI32(p + kElevationAt),
          GetI32(p + kRotationAt), GetI32(p + kZoomAt),        GetI32(p + kHorizOffsetAt),
          GetI32(p + kVertOffsetAt)};
}

// What would make a chart the viewer cannot work with: its sample count sizes the capture's
// rings, its refresh rate paces the sampling, its window sizes the pages.
std::string ChartSettingsFault(const TChartSettings& s, const TCharts& charts) {
  // NameTaken sees the charts decoded so far, so a name that appears twice in the file fails on
  // its second chart.
  if (s.Name.empty() || charts.NameTaken(s.Name)) return "an empty or repeated chart name";
  if (!InRange(s.RefreshRate, kRefreshRateRange) || !InRange(s.SampleCount, kSampleCountRange) ||
      !InRange(s.WindowSamples, kWindowSamplesRange)) {
    return "a refresh rate, sample count or window outside its range";
  }
  // An empty string means the settings are usable.
  return {};
}

bool DecodeStyle(std::uint8_t stored, TPenStyle& style) {
  // Any value above the last known style fails, and the style is then left as it was.
  if (stored > static_cast<std::uint8_t>(TPenStyle::DashDotDot)) return false;
  style = static_cast<TPenStyle>(stored);
  return true;
}

// A period is a whole number of points, at least 1 (0, as older files may hold, means 1).
int DecodePeriod(double stored) {
  // The negated test also sends NaN, negative values and 0 to 1. Example: 2.7 becomes 2 through
  // truncation, and 1e12 becomes the largest int.
  if (!(stored >= 1)) return 1;
  return static_cast<int>(std::min(stored, static_cast<double>(std::numeric_limits<int>::max())));
}

bool DecodeTagLook(const std::uint8_t* p, TChartItemInfo& tag) {
  TSeries& value = tag.ValueSeries;
  TSeries& average = tag.AverageSeries;
  tag.AlarmEnabled = p[kAlarmEnabledAt] != 0;
  tag.AlarmThreshold = GetI32(p + kThresholdAt);
  tag.AlarmDeadband = GetI32(p + kDeadbandAt);
  value.Title = Text(p + kValueTitleAt);
  value.Color = GetU32(p + kValueColorAt);
  value.PenWidth = GetI32(p + kValueWidthAt);
  value.LinePenVisible = p[kVisibleAt] != 0;
  average.Title = Text(p + kAverageTitleAt);
  average.Color = GetU32(p + kAverageColorAt);
  average.PenWidth = GetI32(p + kAverageWidthAt);
  // Only one visibility flag is stored, so the average line follows the value line.
  average.LinePenVisible = value.LinePenVisible;
  average.Period = DecodePeriod(GetDouble(p + kAveragePeriodAt));
  // Both styles must be known; the && stops at the first unknown one.
  return DecodeStyle(p[kValueStyleAt], value.Style) && DecodeStyle(p[kAverageStyleAt], average.Style);
}

void DecodePoints(Source& in, std::size_t points, TSeries& line, TSeries* timeAxis) {
  for (std::size_t i = 0; i < points; ++i) {
    // Never null here: DecodeChart checked that every tag's points fit before it took any of them.
    const std::uint8_t* p = in.Take(kPointRecordSize);
    std::string label = Text(p + kLabelAt);
    const double x = GetDouble(p + kXAt);
    // The first tag's x positions and labels also build the chart's time line, with y set to 0.
    if (timeAxis != nullptr) timeAxis->Add(x, 0, label);
    line.Add(x, GetDouble(p + kYAt), std::move(label));
  }
}

bool DecodeChart(Source& in, TCharts& into, std::string& reason) {
  const std::uint8_t* p = in.Take(kChartRecordSize);
  if (p == nullptr) return Fail(reason, "the content ends inside a chart record");
  const std::int32_t tags = GetI32(p + kTagCountAt);
  const std::int32_t points = GetI32(p + kSampleCounterAt);
  // Both counts are checked first because they size the bound tests below.
  if (tags < 0 || points < 0) return Fail(reason, "a negative tag or point count");
  // Both counts are held to the bytes that are there before anything is made of them. A chart
  // without tags stores no points, whatever its counter says.
  if (tags > 0 && static_cast<std::size_t>(points) > in.Left() / kPointRecordSize) {
    return Fail(reason, "more points than the content holds");
  }
  // The bytes per tag. Here points is at most Left / kPointRecordSize, so the product stays within
  // Left; when there are no tags this value is not used.
  const std::size_t tagBytes = kTagRecordSize + kPointRecordSize * static_cast<std::size_t>(points);
  // This keeps tags × tagBytes within what is left, so every Take and At below stays in bounds.
  if (tags > 0 && static_cast<std::size_t>(tags) > in.Left() / tagBytes) {
    return Fail(reason, "more tags than the content holds");
  }
  // The settings are checked after the sizes and before the chart is added, so a chart with bad
  // settings is never added to into.
  const TChartSettings settings = DecodeChartSettings(p);
  if (std::string fault = ChartSettingsFault(settings, into); !fault.empty()) {
    return Fail(reason, std::move(fault));
  }
  TChartInfo& chart = *into.GetChart(into.AddChart(settings));
  chart.View = DecodeView(p);
  // Every tag joins the chart before any gets its points: adding a tag starts the chart's lines
  // again.
  const std::size_t first = in.Position();
  for (std::int32_t k = 0; k < tags; ++k) {
    // Each item ID is read ahead by position without moving the Source; a duplicate ID makes
    // AddTag return a negative index.
    if (chart.AddTag(Text(in.At(first + static_cast<std::size_t>(k) * tagBytes) + kItemIdAt)) < 0) {
      return Fail(reason, "a repeated item ID");
    }
  }
  for (std::int32_t k = 0; k < tags; ++k) {
    TChartItemInfo& tag = *chart.GetTag(k);
    // Tags are read in file order, which matches the indexes AddTag gave them.
    if (!DecodeTagLook(in.Take(kTagRecordSize), tag)) return Fail(reason, "an unknown line style");
    DecodePoints(in, static_cast<std::size_t>(points), tag.ValueSeries, k == 0 ? &chart.TimeSeries : nullptr);
  }
  // The counter equals the points just read, so the next capture continues after them.
  chart.SampleCounter = points;
  return true;
}

// --- the compressed file ---------------------------------------------------------------------

bool WriteAll(int fd, const std::uint8_t* p, std::size_t n, std::string& reason) {
  // Loops because write may take fewer bytes than asked. EINTR is retried, and a return of 0
  // counts as a failure so the loop cannot spin.
  while (n > 0) {
    const ssize_t w = ::write(fd, p, n);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return Fail(reason, ErrnoText("write"));
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool Compress(int fd, std::span<const std::uint8_t> content, std::string& reason) {
  z_stream zs{};
  // Uses zlib compression level 1. The unique_ptr below calls deflateEnd on every return.
  if (deflateInit(&zs, 1) != Z_OK) return Fail(reason, "compressor unavailable");
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, deflateEnd);
  const auto out = std::make_unique<std::uint8_t[]>(kChunk);
  zs.next_in = const_cast<std::uint8_t*>(content.data());
  zs.avail_in = static_cast<uInt>(content.size());
  int rc = Z_OK;
  // With Z_FINISH, deflate is called until it reports Z_STREAM_END. Each round writes whatever it
  // put into the buffer, so content of any size goes out in kChunk pieces.
  while (rc != Z_STREAM_END) {
    zs.next_out = out.get();
    zs.avail_out = kChunk;
    rc = deflate(&zs, Z_FINISH);
    if (rc == Z_STREAM_ERROR) return Fail(reason, "compressor failed");
    if (!WriteAll(fd, out.get(), kChunk - zs.avail_out, reason)) return false;
  }
  return true;
}

// Inflates the whole file, refusing more than `limit` bytes of content.
bool Inflate(int fd, std::vector<std::uint8_t>& content, std::string& reason, std::size_t limit) {
  z_stream zs{};
  if (inflateInit(&zs) != Z_OK) return Fail(reason, "decompressor unavailable");
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&zs, inflateEnd);
  const auto in = std::make_unique<std::uint8_t[]>(kChunk);
  content.clear();
  int rc = Z_OK;
  while (rc != Z_STREAM_END) {
    // Reads only once zlib has used up the last read. A read of 0 bytes before the stream's end
    // means the file was cut short.
    if (zs.avail_in == 0) {
      ssize_t r;
      do {
        r = ::read(fd, in.get(), kChunk);
      } while (r < 0 && errno == EINTR);
      if (r < 0) return Fail(reason, ErrnoText("read"));
      if (r == 0) return Fail(reason, "the compressed data ends early");
      zs.next_in = in.get();
      zs.avail_in = static_cast<uInt>(r);
    }
    const std::size_t had = content.size();
    // Checked before each piece is added, so the content stops growing once it passes limit.
    if (had > limit) return Fail(reason, "the content is larger than a profile may be");
    content.resize(had + kChunk);
    zs.next_out = content.data() + had;
    zs.avail_out = kChunk;
    rc = inflate(&zs, Z_NO_FLUSH);
    // Trims the buffer back to what inflate actually wrote.
    content.resize(had + kChunk - zs.avail_out);
    // Z_BUF_ERROR only means no progress was made this round; the loop goes on and reads more
    // input.
    if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) {
      return Fail(reason, "corrupt compressed data");
    }
  }
  // Whatever follows the stream's end in the file is not part of the profile.
  return true;
}

}  // namespace

// Counts every point each tag's value line holds, not only those StoredPoints keeps. Example: one
// chart with two tags of 10 points each gives 1320 + 876 + 2 × (284 + 272 × 10) = 8204.
// EncodeProfile uses this as the smallest body size, and whatever the records leave over is zero
// filler.
std::uint64_t ProfileEstimate(const TCharts& charts) {
  std::uint64_t e = kEstimateBase;
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    e += kEstimateChart;
    for (const auto& tag : charts.GetChart(c)->Tags()) {
      e += kEstimateTag + kEstimatePoint * tag->ValueSeries.Count();
    }
  }
  return e;
}

std::vector<std::uint8_t> EncodeProfile(const TCharts& charts) {
  const std::uint64_t body = std::max(ProfileEstimate(charts), RecordBytes(charts));
  // The chart count must fit its 16-bit field. An empty vector is returned when it does not, or
  // when the content would pass kMaxProfileContent.
  if (body + kChecksumSize > kMaxProfileContent || charts.Count() > 0xFFFF) return {};
  // The block starts zero-filled, so any filler between the last record and the checksum is all
  // zeros.
  std::vector<std::uint8_t> content(static_cast<std::size_t>(body) + kChecksumSize, 0);
  Cursor out(content.data());
  EncodeSettings(out.Next(kProfileHeaderSize), static_cast<std::uint16_t>(charts.Count()), charts.Alarms);
  for (std::int32_t c = 0; c < charts.Count(); ++c) {
    const TChartInfo& chart = *charts.GetChart(c);
    const std::size_t points = StoredPoints(chart);
    EncodeChart(out.Next(kChartRecordSize), chart, points);
    // Points are renumbered only when the lines were trimmed; otherwise they keep their own x.
    const bool renumber = points < static_cast<std::size_t>(std::max(chart.SampleCounter, 0));
    for (const auto& tag : chart.Tags()) {
      EncodeTag(out.Next(kTagRecordSize), *tag);
      EncodeTagPoints(out, tag->ValueSeries, points, renumber);
    }
  }
  // The checksum covers the body, filler included, and is stored big-endian right after it.
  PutU32BigEndian(content.data() + body, Crc32(content.data(), static_cast<std::size_t>(body)));
  return content;
}

bool DecodeProfile(std::span<const std::uint8_t> content, TCharts& into, std::string& reason) {
  // The Source below is not allowed to reach into the checksum, so no record can run into it.
  if (content.size() < kProfileHeaderSize + kChecksumSize) {
    return Fail(reason, "the content ends inside the settings");
  }
  Source in(content.first(content.size() - kChecksumSize));
  // Never null: the size test above guarantees the whole header.
  const std::uint8_t* settings = in.Take(kProfileHeaderSize);
  DecodeSettings(settings, into.Alarms);
  const std::size_t charts = GetU16(settings + kChartCountAt);
  // Bounded before the loop, since each chart needs at least its own record.
  if (charts > in.Left() / kChartRecordSize) return Fail(reason, "more charts than the content holds");
  for (std::size_t c = 0; c < charts; ++c) {
    // Puts the chart's index in front of the reason, for example "chart 2: a repeated item ID".
    if (!DecodeChart(in, into, reason)) return Fail(reason, "chart " + std::to_string(c) + ": " + reason);
  }
  // What follows up to the checksum is filler, whatever its length.
  return true;
}

bool ReadProfileContent(const std::string& path, std::vector<std::uint8_t>& content,
                        std::string& reason, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Fail(reason, ErrnoText("cannot open"));
  // The descriptor is closed whether or not inflating succeeded.
  const bool inflated = Inflate(fd, content, reason, limit);
  ::close(fd);
  if (!inflated) return false;
  if (content.size() < kChecksumSize) return Fail(reason, "too short to hold a checksum");
  const std::size_t body = content.size() - kChecksumSize;
  // A CRC-32 over everything before the last kChecksumSize bytes, compared with those bytes read
  // big-endian, as EncodeProfile stored them.
  if (GetU32BigEndian(content.data() + body) != Crc32(content.data(), body)) {
    return Fail(reason, "checksum mismatch");
  }
  // The signature is checked after the checksum, and only on the body.
  if (body < kProfileSignature.size() ||
      std::memcmp(content.data(), kProfileSignature.data(), kProfileSignature.size()) != 0) {
    return Fail(reason, "not a chart profile (signature)");
  }
  return true;
}

bool WriteProfileContent(const std::string& path, std::span<const std::uint8_t> content,
                         std::string& reason) {
  // The file is created with mode 0600, readable and writable by its owner only; its settings
  // include the SMTP user and password. Compress writes to the descriptor that WriteFileAtomically
  // passes to it.
  return WriteFileAtomically(
      path, 0600, [content](int fd, std::string& why) { return Compress(fd, content, why); }, reason);
}

}  // namespace vanta::viewer
