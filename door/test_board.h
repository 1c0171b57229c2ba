// Test support for the door's screens: a fake caller on a plain terminal whose
// working directory is a fresh scratch board, with helpers to write ufo.dat.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/sighting.h"
#include "door/door_screen.h"
#include "framework/errors.h"
#include "framework/fake_platform.h"

namespace kx {

// A door run on fakes inside a scratch directory that is removed afterwards.
class BoardTest : public testing::Test {
 protected:
  BoardTest() {
    fake_.s.caller.ansiTerminal = 0;  // plain text: what the caller sees is in line.sent
    fake_.s.caller.colorGraphics = 0;
    fake_.s.caller.dropFormat = 5;    // an exit writes nothing back
  }
  void SetUp() override {
    old_dir_ = std::filesystem::current_path();
    std::string tmpl = (std::filesystem::temp_directory_path() / "kx-board-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(old_dir_);
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  // Appends the records to ufo.dat in order.
  static void WriteSightings(const std::vector<SightingRecord>& records) {
    for (const SightingRecord& r : records) ASSERT_TRUE(AppendSighting("ufo.dat", r));
  }
  // Runs a screen; a call ended by the framework (the script ran out) is a failure.
  template <typename F>
  void Run(F screen) {
    try {
      screen(door_);
    } catch (const DoorExit& e) {
      ADD_FAILURE() << "the call ended (code " << e.code << "); output:\n" << Sent();
    }
  }
  // The caller's keys, all there from the start.
  void Type(const std::string& keys) { fake_.line.Type(keys); }
  // Everything the caller has been sent.
  const std::string& Sent() const { return fake_.line.sent; }

  FakeDoor fake_;
  Door door_{fake_.s, {}};

 private:
  std::filesystem::path old_dir_, dir_;
};

// A record told apart by its number: shape "SHAPE n", state "STn".
inline SightingRecord NumberedSighting(int n) {
  SightingRecord r;
  r.shape = "SHAPE " + std::to_string(n);
  r.dateSighted = "01/02/93";
  r.cityCounty = "CITY " + std::to_string(n);
  r.state = "ST" + std::to_string(n);
  r.timeSighted = "2:03AM";
  r.hynekClass = "CE3";
  r.comments = "COMMENT " + std::to_string(n);
  return r;
}

// A record of the four fields the statistics count; the others blank.
inline SightingRecord CountedSighting(const std::string& shape, const std::string& date, const std::string& state,
                                      const std::string& cls) {
  SightingRecord r;
  r.shape = shape;
  r.dateSighted = date;
  r.state = state;
  r.hynekClass = cls;
  return r;
}

// Non-overlapping occurrences of needle in hay.
inline size_t Occurrences(const std::string& hay, const std::string& needle) {
  size_t n = 0;
  for (size_t at = hay.find(needle); at != std::string::npos; at = hay.find(needle, at + needle.size())) ++n;
  return n;
}

}  // namespace kx
