/*
 * Tests LapOutlet, which sends each committed lap three ways: an upload job to a LapUploader, a
 * copy in the TelemetryStore library tagged with a pilot, and a ReferenceShelf file when the lap
 * is marked as a reference. The fixture builds a temporary library and shelf and a WitnessUploader
 * that records what was on disk when submit ran, so the order of the steps can be checked. Other
 * tests cover when nothing is sent, failures that stay inside one step, how the pilot is found in
 * the registry, the outbox, and filling in missing settings.
 */
#include "core/session/lap_outlet.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/analysis/lap_document.h"
#include "core/league/upload_outbox.h"
#include "core/library/reference_shelf.h"
#include "core/library/storage.h"
#include "core/util/atomic_file.h"
#include "test_support/temp_dir.h"

namespace pistaro {
namespace {

namespace fs = std::filesystem;

// Gives 101 samples every 40 m up to 4,000 m, whatever lap_time is, so two laps differ only in
// lap_time_s; the fixed track and car map every lap to the same reference file.
LapPtr a_lap(double lap_time = 91.4) {
  auto lap = std::make_shared<LapData>();
  lap->track = "Interlagos";
  lap->car = "Formula Trainer";
  lap->lap_time_s = lap_time;
  for (int i = 0; i <= 100; ++i) lap->samples.push_back(Sample{i * 40.0, i * 0.9, 150.0});
  return lap;
}

// Notes what the library and the reference file held at the moment of the hand-off, so that the
// order of the three steps can be checked.
class WitnessUploader final : public LapUploader {
 public:
  WitnessUploader(fs::path library, fs::path reference)
      : library_(std::move(library)), reference_(std::move(reference)) {}

  // The error_code form of exists returns false instead of throwing, so a library with no laps
  // folder yet counts as 0 laps.
  void submit(UploadJob job) override {
    std::error_code ec;
    library_laps_at_submit.push_back(
        fs::exists(library_ / "laps", ec) ? TelemetryStore(library_).list_laps().size() : 0u);
    reference_at_submit.push_back(fs::exists(reference_, ec));
    sent.push_back({std::move(job.lap), std::move(job.site_url), std::move(job.pilot_name),
                    std::move(job.lap_id)});
    status = "Enviado ao site \u00b7 " + sent.back().pilot;
  }
  // std::exchange hands the status over once and leaves it empty, so the outlet reads each answer
  // a single time.
  std::optional<std::string> take_status() override { return std::exchange(status, {}); }

  struct Sent {
    LapPtr lap;
    std::string site;
    std::string pilot;
    std::string lap_id;
  };
  std::vector<Sent> sent;
  // Both lists get one entry per submit, in step with sent.
  std::vector<std::size_t> library_laps_at_submit;
  std::vector<bool> reference_at_submit;
  std::optional<std::string> status;

 private:
  fs::path library_;
  fs::path reference_;
};

// Members are initialized in declaration order: the shelf and library sit inside dir, reference
// comes from the shelf, and the uploader needs both paths, so reordering them would read paths not
// yet set.
struct LapOutletTest : ::testing::Test {
  TempDir dir;
  fs::path library = dir.path() / "data";
  std::shared_ptr<ReferenceShelf> shelf = std::make_shared<ReferenceShelf>(dir.path() / "laps");
  fs::path reference = shelf->path_for(a_lap()->track, a_lap()->car);
  std::shared_ptr<WitnessUploader> uploader = std::make_shared<WitnessUploader>(library, reference);

  LapOutletTest() { fs::create_directories(reference.parent_path()); }

  // Every step is enabled here, with pilot id "p1", a site, the shared uploader and the shelf.
  LapOutlet make(std::string pilot = "TurboKoala", std::string site = "http://127.0.0.1:9") {
    return LapOutlet({.library_dir = library,
                      .pilot_id = "p1",
                      .pilot_name = std::move(pilot),
                      .site_url = std::move(site),
                      .uploader = uploader,
                      .references = shelf});
  }
};

// The upload is queued before the library copy is written: a crash between the two steps leaves a
// lap to be sent, never a library lap that no upload knows.
TEST_F(LapOutletTest, UploadThenLibraryThenReferenceFile) {
  LapOutlet outlet = make();
  const LapPtr lap = a_lap();
  outlet.lap_committed({lap, true});

  ASSERT_EQ(uploader->sent.size(), 1u);
  // At submit the witness saw no library lap and no reference file, so the upload came before both
  // other steps.
  EXPECT_EQ(uploader->library_laps_at_submit, std::vector<std::size_t>{0u});
  EXPECT_EQ(uploader->reference_at_submit, std::vector<bool>{false});
  EXPECT_EQ(uploader->sent[0].lap, lap);
  EXPECT_EQ(uploader->sent[0].site, "http://127.0.0.1:9");
  EXPECT_EQ(uploader->sent[0].pilot, "TurboKoala");
  EXPECT_EQ(read_whole_file(reference), lap_document_text(*lap));
  // A synchronous answer shows at once.
  EXPECT_EQ(outlet.last_upload_status(), "Enviado ao site \u00b7 TurboKoala");

  const auto stored = TelemetryStore(library).list_laps();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].pilot_id, "p1");
  EXPECT_EQ(stored[0].label, "TurboKoala \u00b7 Interlagos");
  // The library held no lap at submit, yet the job carries the stored id, so the id is chosen
  // before the copy is written.
  EXPECT_EQ(uploader->sent[0].lap_id, stored[0].id) << "the upload names the library copy";
}

// With the reference flag false, the lap is still uploaded and stored.
TEST_F(LapOutletTest, ALapThatIsNoReferenceWritesNoReferenceFile) {
  LapOutlet outlet = make();
  outlet.lap_committed({a_lap(), false});
  EXPECT_EQ(uploader->sent.size(), 1u);
  EXPECT_FALSE(fs::exists(reference));
  EXPECT_EQ(TelemetryStore(library).list_laps().size(), 1u);
}

// In each row one thing turns the upload off: no pilot name, no site, no uploader, or a site the
// outlet counts as none (the reserved default, an .invalid host, an ftp address).
TEST_F(LapOutletTest, NothingIsSentWithoutPilotSiteOrUploader) {
  struct Case {
    std::string pilot;
    std::string site;
    bool uploader;
  };
  for (const Case& c : std::vector<Case>{{"", "http://127.0.0.1:9", true},
                                         {"TurboKoala", "", true},
                                         {"TurboKoala", "http://127.0.0.1:9", false},
                                         // Names kept for examples: no site answers there.
                                         {"TurboKoala", "https://pistaro.example", true},
                                         {"TurboKoala", "https://league.invalid/l/x", true},
                                         {"TurboKoala", "ftp://127.0.0.1", true}}) {
    LapOutlet outlet({.library_dir = library,
                      .pilot_name = c.pilot,
                      .site_url = c.site,
                      .uploader = c.uploader ? uploader : nullptr,
                      .references = shelf});
    outlet.lap_committed({a_lap(), true});
    EXPECT_TRUE(uploader->sent.empty()) << c.pilot << " " << c.site;
    EXPECT_FALSE(outlet.poll());
    EXPECT_EQ(outlet.last_upload_status(), "");
    EXPECT_TRUE(fs::exists(reference)) << "the reference is kept all the same";
    // Removing the reference file lets the next row's exists check prove that row wrote it.
    fs::remove(reference);
  }
}

// Nothing can be made below a regular file, and a folder sits where the reference file belongs, so
// both writes fail while the upload still goes out.
TEST_F(LapOutletTest, FailuresOfOneStepCostThatStepOnly) {
  // The library root is a file and the reference path a folder: the upload still happens.
  write_file_atomic(dir.path() / "file", "x");
  fs::create_directories(reference);
  LapOutlet outlet({.library_dir = dir.path() / "file" / "data",
                    .pilot_name = "TurboKoala",
                    .site_url = "http://127.0.0.1:9",
                    .uploader = uploader,
                    .references = shelf});
  EXPECT_NO_THROW(outlet.lap_committed({a_lap(), true}));
  EXPECT_EQ(uploader->sent.size(), 1u);
  EXPECT_TRUE(fs::is_directory(reference));
  // keep_reference also absorbs the failure, and the folder stays in place.
  EXPECT_NO_THROW(outlet.keep_reference(a_lap()));
}

// Two outlets commit two laps each under spellings that differ in case and spaces; both land on
// one pilot, so four laps are Ana's. The outlet given Bruno's id tags its lap with that id
// although its name says Ana.
TEST_F(LapOutletTest, LapsCarryTheRegistryPilotOfTheOverlaysName) {
  TelemetryStore store(library);
  const Pilot other = store.create_pilot("Bruno");
  // The first outlet finds no "Ana" and adds her; the second, in another session with the name
  // typed differently, finds her; an outlet with a pilot id keeps it.
  for (const char* name : {"Ana Souza", "  ana souza "}) {
    LapOutlet outlet({.library_dir = library, .pilot_name = name});
    outlet.lap_committed({a_lap(), false});
    outlet.lap_committed({a_lap(92.0), false});
  }
  LapOutlet given({.library_dir = library, .pilot_id = other.id, .pilot_name = "Ana Souza"});
  given.lap_committed({a_lap(), false});

  const std::vector<Pilot> pilots = store.list_pilots();
  ASSERT_EQ(pilots.size(), 2u);
  EXPECT_EQ(pilots[0].name, "Ana Souza");
  std::size_t anas = 0;
  for (const LapSummary& lap : store.list_laps()) {
    EXPECT_TRUE(lap.pilot_id == pilots[0].id || lap.pilot_id == other.id) << lap.pilot_id;
    anas += lap.pilot_id == pilots[0].id;
  }
  EXPECT_EQ(anas, 4u);
}

// The registry cannot be read, so the outlet gets no pilot id, stores the lap without one and
// leaves the bad file untouched.
TEST_F(LapOutletTest, AnUnreadableRegistryCostsThePilotOnly) {
  fs::create_directories(library);
  write_file_atomic(library / "pilots.json", "not json");
  LapOutlet outlet({.library_dir = library, .pilot_name = "Ana"});
  outlet.lap_committed({a_lap(), false});
  EXPECT_EQ(outlet.pilot_id(), "");
  const auto stored = TelemetryStore(library).list_laps();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(stored[0].pilot_id, "");
  EXPECT_EQ(read_whole_file(library / "pilots.json"), "not json");
}

// An empty path turns the library off: nothing is written and the folder is never made.
TEST_F(LapOutletTest, AnEmptyLibraryFolderMeansNoLibrary) {
  LapOutlet outlet({.library_dir = fs::path()});
  EXPECT_FALSE(outlet.library_dir());
  outlet.lap_committed({a_lap(), false});
  EXPECT_FALSE(fs::exists(library));
}

// The demo's laps are synthetic: they are kept in the library, never posted to a league, and the
// outbox beside the library never sees them. A lap of the same outlet driving for real is queued,
// so the folder is the one the outbox writes to.
TEST_F(LapOutletTest, DemoAndSiteLessLapsAreNeverQueued) {
  const fs::path outbox_dir = library / OUTBOX_FOLDER;
  // Counting stops at the first error, so a missing outbox folder counts as zero.
  const auto entries = [&] {
    std::size_t n = 0;
    std::error_code ec;
    for (fs::directory_iterator it(outbox_dir, ec), end; !ec && it != end; it.increment(ec)) ++n;
    return n;
  };
  struct Case {
    const char* what;
    std::string site;
    bool post_laps;
    bool queued;
  };
  const std::vector<Case> cases = {
      {"demo", "http://127.0.0.1:9", false, false},
      {"no site", "", true, false},
      {"the build's reserved default", "https://pistaro.example", true, false},
      {"a league site", "http://127.0.0.1:9", true, true},
  };
  for (const Case& c : cases) {
    // Clearing the library also clears the outbox inside it, so each case starts empty.
    fs::remove_all(library);
    UploadOutboxOptions options;
    // Every send answers 503, and with the first retry ten minutes away the entry stays in the
    // folder for the count.
    options.first_retry = std::chrono::minutes(10);  // one attempt, then the entry stays
    options.send = [](const UploadJob&, double, HttpCancel&) {
      return UploadResult{false, 503, "busy"};
    };
    {
      LapOutlet outlet({.library_dir = library,
                        .pilot_name = "TurboKoala",
                        .site_url = c.site,
                        .uploader = std::make_shared<UploadOutbox>(outbox_dir, options),
                        .post_laps = c.post_laps});
      // Only a site that is neither empty nor the reserved default counts as one.
      EXPECT_EQ(outlet.has_site(), !c.site.empty() && c.site != "https://pistaro.example")
          << c.what;
      outlet.lap_committed({a_lap(), false});
    }  // the outbox writes what it was given before it closes
    EXPECT_EQ(TelemetryStore(library).list_laps().size(), 1u) << c.what;
    // Only the real league site with post_laps on leaves an entry; the demo's lap is stored but
    // never queued.
    EXPECT_EQ(entries(), c.queued ? 1u : 0u) << c.what;
  }
}

// fill_in keeps the pilot name that is already set, takes the missing site, and ignores a second
// site once one is set.
TEST_F(LapOutletTest, FillInTakesOnlyWhatIsMissing) {
  LapOutlet outlet({.pilot_name = "Kept"});
  EXPECT_FALSE(outlet.has_site());
  outlet.fill_in("Other", "https://site.test");
  EXPECT_TRUE(outlet.has_site());
  EXPECT_EQ(outlet.pilot_name(), "Kept");
  EXPECT_EQ(outlet.site_url(), "https://site.test");
  outlet.fill_in("", "https://other.test");
  EXPECT_EQ(outlet.site_url(), "https://site.test");
}

}  // namespace
}  // namespace pistaro
