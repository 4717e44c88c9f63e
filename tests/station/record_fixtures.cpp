/*
 * Fills one attempt record with fixed values around the port, result and times a test passes in;
 * tests overwrite other fields on the returned copy.
 */
#include "record_fixtures.h"

AttemptRecord SampleRecord(const std::string& port, AttemptResult result, const std::string& start,
                           const std::string& end) {
  AttemptRecord record;
  record.start = start;
  record.end = end;
  record.station = "bench-2";
  record.port = port;
  record.serial = "KX" + port;
  record.productId = 0x3025;
  record.versionBefore = "v1.9";
  record.image = "firmware.dat";
  record.imageSha256 = std::string(64, 'a');
  record.blocksCompared = 20;
  record.result = result;
  // These two results carry no failure text; the others get one and keep the defaults of
  // versionAfter and blocksWritten.
  if (result == AttemptResult::Success || result == AttemptResult::AlreadyCurrent) {
    record.versionAfter = "V1.6";
    record.blocksWritten = result == AttemptResult::Success ? 4 : 0;
  } else {
    record.failure = "the controller stopped answering";
  }
  record.seconds = 40;
  record.program = "2.16";
  return record;
}
