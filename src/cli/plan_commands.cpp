/*
 * Compares a firmware image with the connected controller block by block and reports either the
 * cost of an update or whether the blocks match. Both commands go through Survey, which opens the
 * image, checks its signature, lets the dialog identify the controller and then collects the block
 * verdicts. A run that ends on the way comes back with an exit status other than kExitOk, and the
 * command returns it without printing more. After a complete survey the commands differ only in
 * what they derive from it and how they word it, as JSON objects or as translated text.
 */
#include "cli/plan_commands.h"

#include <cstdio>
#include <string>

#include "app/catalogue.h"
#include "app/end_messages.h"
#include "cli/cli_session.h"
#include "cli/output_streams.h"
#include "device/device_state.h"
#include "update/binary_file.h"
#include "update/block_survey.h"
#include "update/exit_codes.h"
#include "update/inert_text.h"
#include "update/json_line.h"
#include "update/update_cost.h"

namespace {

// Which command is running. The shared steps behave the same for both and carry it along only so
// that Finish can name its JSON event.
enum class Kind { Plan, Verify };

const char* EventName(Kind kind) {
  return kind == Kind::Plan ? "plan" : "verify";
}

// Pads to eight digits, so 4096 becomes 0x00001000 and addresses line up in columns. Ten
// characters and the terminator fit the buffer for any 32-bit value.
std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

// Wording for people, taken from the text catalogue. The JSON objects use the fixed strings
// "third-section" and "two-section" instead, so they read the same whatever the interface
// language.
std::string LayoutName(bool singleVersion) {
  return singleVersion ? UiText(TextKey::PlanLayoutSingle) : UiText(TextKey::PlanLayoutTwo);
}

// The number of blocks the whole layout covers, added up over its passes. ExplainEarlyEnd sets it
// against the blocks really compared to show how far a survey got.
uint64_t LayoutBlocks(const ImageLayout& layout) {
  uint64_t blocks = 0;
  for (const FlashPass& pass : layout.passes) blocks += pass.blockCount;
  return blocks;
}

// Why a survey ended before every block was compared, what to do next,
// and the exit status that goes with it.
int ExplainEarlyEnd(const BlockSurvey& survey, std::string* text) {
  const bool single = survey.singleVersion;
  // Sections count from 1 while the headers are indexed from 0: a single-version image is judged
  // by section 3, headers[2], any other by section 1, headers[0].
  const int section = single ? 3 : 1;
  switch (survey.end) {
    // A complete survey leaves *text untouched and falls out to kExitOk below. Each other case
    // sets both a text and a failing status, so the caller can go by the status alone.
    case SurveyEnd::Complete:
      break;
    case SurveyEnd::ImageRefused:
      *text = UiText(TextKey::PlanRefused,
                     {DescribeImageProblem(survey.problem, survey.facts, single)});
      return kExitImageRefused;
    case SurveyEnd::SectionOneEmpty:
      *text = UiText(TextKey::PlanSectionEmpty);
      return kExitImageRefused;
    case SurveyEnd::NoControllerInfo:
      *text = UiText(TextKey::PlanNoInfo);
      return kExitUpdateFailed;
    case SurveyEnd::EraseUnitUnsupported:
      *text = UiText(TextKey::PlanEraseUnit, {std::to_string(survey.eraseUnitSize)});
      return kExitUpdateFailed;
    case SurveyEnd::ReservedTooLarge:
      *text =
          UiText(TextKey::PlanReservedTooLarge,
                 {std::to_string(survey.reservedSize),
                  std::to_string(survey.facts.headers[section - 1].size), std::to_string(section)});
      return kExitImageRefused;
    // Here blocks.size() is the number compared before the block that got no answer, so the
    // message can say, for example, 12 of 40 along with that block's address and section.
    case SurveyEnd::NoBlockCrc:
      *text = UiText(
          TextKey::PlanNoBlockCrc,
          {Hex(survey.unanswered.address), std::to_string(survey.unanswered.section),
           std::to_string(survey.blocks.size()), std::to_string(LayoutBlocks(survey.layout))});
      return kExitUpdateFailed;
  }
  return kExitOk;
}

// Needs a finished identification, since the title and the device path come from the dialog's
// state. Survey calls it only once the view's button is enabled.
void PrintIdentity(const CliOptions& options, CliSession& session, HidBackend& backend) {
  const std::string title = session.view.Title();
  const std::string& path = session.dlg.m_Hid.m_DevicePath;
  const uint16_t product = ProductAt(backend, path);
  if (options.json) {
    WriteStdout(JsonLine()
                    .Add("event", "info")
                    .Add("title", title)
                    .Add("path", path)
                    .Add("product", DescribeProduct(product))
                    .Text());
    return;
  }
  WriteStdout(title + "\n" + DescribeProduct(product) + " at " + path + " (" +
              ProductRole(product) + ")\n");
}

// The braces in int64_t{...} compile only where no value can be lost, so addresses and CRCs stay
// positive numbers in the JSON. The file offset needs an explicit cast.
void PrintBlockJson(const SurveyedBlock& block) {
  WriteStdout(JsonLine()
                  .Add("event", "block")
                  .Add("section", int64_t{block.section})
                  .Add("address", int64_t{block.address})
                  .Add("file_offset", static_cast<int64_t>(block.fileOffset))
                  .Add("image_crc", int64_t{block.imageCrc})
                  .Add("controller_crc", int64_t{block.controllerCrc})
                  .Add("matches", block.Matches())
                  .Text());
}

// Runs of neighbouring blocks of one section with the same verdict, one
// line each: "  section 1  0x00000000..0x0001bfff   28 blocks  to write".
void PrintBlockRuns(const BlockSurvey& survey) {
  const std::vector<SurveyedBlock>& blocks = survey.blocks;
  // Each round takes at least the block at first, so the loop always advances. A survey without
  // blocks prints nothing.
  for (size_t first = 0; first < blocks.size();) {
    size_t end = first + 1;
    // Each block is compared with the one before it for its address, and with the first of the run
    // for section and verdict. A gap in the addresses therefore starts a new line even when
    // section and verdict stay the same.
    while (end < blocks.size() && blocks[end].section == blocks[first].section &&
           blocks[end].Matches() == blocks[first].Matches() &&
           blocks[end].address == blocks[end - 1].address + kBlockSize) {
      ++end;
    }
    // The address of the run's last byte, not of the byte after it: with 4096-byte blocks, 28
    // blocks from 0 end with the block at 0x0001b000, which gives 0x0001bfff.
    const uint32_t last = blocks[end - 1].address + (kBlockSize - 1);
    const std::string section = std::to_string(blocks[first].section);
    char line[160];
    const size_t count = end - first;
    std::snprintf(
        line, sizeof line, "  %s  %s..%s  %4llu %-6s  %s\n",
        UiText(TextKey::PlanSection, {section}).c_str(), Hex(blocks[first].address).c_str(),
        Hex(last).c_str(), static_cast<unsigned long long>(count),
        (count == 1 ? UiText(TextKey::PlanBlock) : UiText(TextKey::PlanBlocksWord)).c_str(),
        blocks[first].Matches() ? UiText(TextKey::PlanAlreadyMatch).c_str()
                                : UiText(TextKey::PlanToWrite).c_str());
    WriteStdout(line);
    // The block that broke this run opens the next one, so none is skipped or printed twice.
    first = end;
  }
}

// Takes milliseconds and keeps one decimal: 12340 becomes "12.3" before the unit is added by the
// catalogue text.
std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
  return UiText(TextKey::PlanSeconds, {text});
}

// Reports a run that ended early and hands code back unchanged, so that the caller can store it in
// the same statement. blocks_compared is 0 when the image could not even be opened, and the
// partial count when the survey broke off.
int Finish(const CliOptions& options, Kind kind, const BlockSurvey& survey, int code,
           const std::string& problem, CliSession& session) {
  if (options.json) {
    JsonLine line;
    line.Add("event", EventName(kind)).Add("file", options.file).Add("code", int64_t{code});
    line.Add("problem", problem).Add("blocks_compared", static_cast<int64_t>(survey.blocks.size()));
    WriteStdout(line.Text());
  } else {
    session.view.Note(problem);
  }
  return code;
}

// Identification, the image opened, the survey; or the exit status of
// the run when it ends before the survey could start.
struct Prepared {
  // Stays kExitOk only if every block was compared. With any other value the survey may be empty
  // or partial and must not be used for a plan or a verdict.
  int code = kExitOk;
  BlockSurvey survey;
  SignatureVerdict signature;
};

Prepared Survey(const CliOptions& options, Kind kind, CliSession& session, HidBackend& backend) {
  Prepared prepared;
  NoteElevatedRun(session, options);
  // An image that cannot be read needs no controller to say so.
  BinaryFile file;
  if (!file.Open(options.file, BinaryFile::Mode::Read)) {
    // JSON gets the path exactly as it was given, so a script can match it. Text meant for a
    // terminal gets it through InertText.
    prepared.code =
        Finish(options, kind, prepared.survey, kExitImageRefused,
               ImageNotOpenedMessage(options.json ? options.file : InertText(options.file),
                                     file.LastError()),
               session);
    return prepared;
  }
  // The verdict does not end the run here. It is kept and shown next to the result of the plan or
  // the comparison.
  prepared.signature = CheckSignatureOf(file, options.file);
  // Both calls must come before the button, the title or the device path is read: the dialog
  // starts its work in the first, and the second runs it until nothing is pending.
  session.dlg.OnInitDialog();
  session.RunUntilIdle();
  // As for flash: only a controller an update could start on.
  if (!session.view.ButtonEnabled()) {
    PrintNoController(session);
    prepared.code = kExitNoController;
    return prepared;
  }
  PrintIdentity(options, session, backend);

  // The layout to compare follows what the dialog holds after identification, not an option of the
  // command line.
  prepared.survey = SurveyBlocks(session.dlg.m_Hid, file, session.dlg.m_bSingleVersion != 0);
  std::string problem;
  const int code = ExplainEarlyEnd(prepared.survey, &problem);
  if (code != kExitOk) {
    prepared.code = Finish(options, kind, prepared.survey, code, problem, session);
  }
  return prepared;
}

}  // namespace

int RunPlan(const CliOptions& options) {
  // Declared before the session that is built on it, so it is destroyed after it.
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  const Prepared prepared = Survey(options, Kind::Plan, session, *backend);
  if (prepared.code != kExitOk) return prepared.code;
  const BlockSurvey& survey = prepared.survey;
  // The engine asks a controller that reports its version once more,
  // before the confirmation.
  const UpdateCost cost = CostOfUpdate(survey, g_bPid3025 != 0 ? 2 : 1);
  // An estimate from an assumed round trip, not a measured one. The output names the assumption
  // beside the result so that the figure can be judged.
  const uint64_t estimateMs = cost.EstimateMs(kAssumedRoundTripMs);
  const std::string confirmation = ConfirmationText(survey.facts.headers, survey.singleVersion);

  if (options.json) {
    // One object per block comes first, matching or not, and the plan object closes the output. A
    // reader can take the plan object as the sign that the list is complete.
    for (const SurveyedBlock& block : survey.blocks) PrintBlockJson(block);
    JsonLine line;
    line.Add("event", "plan")
        .Add("file", options.file)
        .Add("code", int64_t{kExitOk})
        .Add("confirmation", confirmation)
        .Add("layout", survey.singleVersion ? "third-section" : "two-section")
        .Add("reserved_size", int64_t{survey.reservedSize})
        .Add("erase_unit_size", int64_t{survey.eraseUnitSize})
        .Add("blocks", static_cast<int64_t>(cost.blocks))
        .Add("blocks_to_write", static_cast<int64_t>(cost.blocksToWrite))
        .Add("blocks_matching", static_cast<int64_t>(cost.blocks - cost.blocksToWrite))
        .Add("bytes_to_write", static_cast<int64_t>(cost.bytesToWrite))
        .Add("requests", static_cast<int64_t>(cost.Requests()))
        .Add("info_requests", static_cast<int64_t>(cost.infoRequests))
        .Add("block_crc_requests", static_cast<int64_t>(cost.blockCrcRequests))
        .Add("erase_requests", static_cast<int64_t>(cost.eraseRequests))
        .Add("data_requests", static_cast<int64_t>(cost.dataRequests))
        .Add("record_requests", static_cast<int64_t>(cost.recordRequests))
        .Add("closing_requests", static_cast<int64_t>(cost.closingRequests))
        .Add("fixed_wait_ms", static_cast<int64_t>(cost.fixedWaitMs))
        .Add("assumed_round_trip_ms", int64_t{kAssumedRoundTripMs})
        .Add("estimated_ms", static_cast<int64_t>(estimateMs));
    AddSignatureFields(line, prepared.signature);
    WriteStdout(line.Text());
    return kExitOk;
  }

  std::string out;
  out += UiText(TextKey::PlanImage,
                {InertText(options.file), confirmation, LayoutName(survey.singleVersion)}) +
         "\n";
  out += SignatureLine(prepared.signature);
  out += UiText(TextKey::PlanController,
                {std::to_string(survey.reservedSize), std::to_string(survey.eraseUnitSize)}) +
         "\n";
  // Written now because PrintBlockRuns writes straight to standard output; the head would
  // otherwise appear below the block lines. The buffer is then cleared, or the head would be
  // printed a second time with the totals.
  WriteStdout(out);
  PrintBlockRuns(survey);
  out.clear();
  out +=
      UiText(TextKey::PlanBlocks, {std::to_string(cost.blocks), std::to_string(cost.blocksToWrite),
                                   std::to_string(cost.blocks - cost.blocksToWrite)}) +
      "\n";
  out += UiText(TextKey::PlanBytes, {std::to_string(cost.bytesToWrite)}) + "\n";
  out += UiText(TextKey::PlanRequests,
                {std::to_string(cost.Requests()), std::to_string(cost.infoRequests),
                 std::to_string(cost.blockCrcRequests), std::to_string(cost.eraseRequests),
                 std::to_string(cost.dataRequests), std::to_string(cost.recordRequests)}) +
         "\n";
  out += UiText(TextKey::PlanEstimate, {Seconds(estimateMs), std::to_string(kAssumedRoundTripMs),
                                        std::to_string(cost.fixedWaitMs)}) +
         "\n";
  out += UiText(TextKey::PlanNothingWritten) + "\n";
  WriteStdout(out);
  return kExitOk;
}

int RunVerify(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  const Prepared prepared = Survey(options, Kind::Verify, session, *backend);
  if (prepared.code != kExitOk) return prepared.code;
  const BlockSurvey& survey = prepared.survey;
  // The blocks an update would have to write are the ones that differ, so the same count serves as
  // the verdict here.
  const size_t differing = survey.BlocksToWrite();
  // Nothing compared is nothing verified.
  const bool holds = differing == 0 && !survey.blocks.empty();
  const int code = holds ? kExitOk : kExitUpdateFailed;

  if (options.json) {
    // Unlike plan, only differing blocks get an object of their own; the totals follow in the
    // verify object.
    for (const SurveyedBlock& block : survey.blocks) {
      if (!block.Matches()) PrintBlockJson(block);
    }
    JsonLine line;
    line.Add("event", "verify")
        .Add("file", options.file)
        .Add("code", int64_t{code})
        .Add("method", "crc16 per 4096-byte block")
        .Add("layout", survey.singleVersion ? "third-section" : "two-section")
        .Add("blocks", static_cast<int64_t>(survey.blocks.size()))
        .Add("blocks_differing", static_cast<int64_t>(differing))
        .Add("matches", holds);
    AddSignatureFields(line, prepared.signature);
    WriteStdout(line.Text());
    return code;
  }

  std::string out =
      UiText(TextKey::PlanVerifyHead,
             {InertText(options.file), ConfirmationText(survey.facts.headers, survey.singleVersion),
              LayoutName(survey.singleVersion)}) +
      "\n" + SignatureLine(prepared.signature);
  for (const SurveyedBlock& block : survey.blocks) {
    if (block.Matches()) continue;
    out += UiText(TextKey::PlanDiffers, {Hex(block.address), std::to_string(block.section)}) + "\n";
  }
  // The order of the branches matters: an empty survey also has no differing blocks, but holds is
  // false for it, so it must be caught before the last branch, which then always has at least one
  // difference to report.
  if (holds) {
    out += UiText(TextKey::PlanAllMatch, {std::to_string(survey.blocks.size())}) + "\n";
  } else if (survey.blocks.empty()) {
    out += UiText(TextKey::PlanCoversNothing) + "\n";
  } else {
    out += UiText(TextKey::PlanSomeDiffer,
                  {std::to_string(differing), std::to_string(survey.blocks.size())}) +
           "\n";
  }
  WriteStdout(out);
  return code;
}
