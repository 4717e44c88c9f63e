#include "cli/plan_commands.h"

#include <cstdio>
#include <string>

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

enum class Kind { Plan, Verify };

const char* EventName(Kind kind) {
  return kind == Kind::Plan ? "plan" : "verify";
}

std::string Hex(uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", value);
  return text;
}

std::string LayoutName(bool singleVersion) {
  return singleVersion ? Say("third-section layout", "第三段布局")
                       : Say("two-section layout", "双段布局");
}

uint64_t LayoutBlocks(const ImageLayout& layout) {
  uint64_t blocks = 0;
  for (const FlashPass& pass : layout.passes) blocks += pass.blockCount;
  return blocks;
}

// Why a survey ended before every block was compared, what to do next,
// and the exit status that goes with it.
int ExplainEarlyEnd(const BlockSurvey& survey, std::string* text) {
  const bool single = survey.singleVersion;
  const int section = single ? 3 : 1;
  switch (survey.end) {
    case SurveyEnd::Complete:
      break;
    case SurveyEnd::ImageRefused:
      *text = Say("Refused: ", "已拒绝：") +
              DescribeImageProblem(survey.problem, survey.facts, single) +
              Say(". Nothing was sent to the controller beyond identification.",
                  "。除识别外未向手柄发送任何请求。");
      return kExitImageRefused;
    case SurveyEnd::SectionOneEmpty:
      *text =
          Say("Section 1 of the image is empty: an update would end without writing anything. "
              "Choose a complete firmware file.",
              "固件第 1 段为空：更新不会写入任何数据。请选择完整的固件文件。");
      return kExitImageRefused;
    case SurveyEnd::NoControllerInfo:
      *text =
          Say("The controller did not answer the information request, so its blocks were not "
              "compared. Reconnect it in update mode and try again.",
              "手柄未响应设备信息请求，未比较任何数据块。请重新以升级模式接入后重试。");
      return kExitUpdateFailed;
    case SurveyEnd::EraseUnitUnsupported:
      *text = Say("The controller erases in units of ", "手柄的擦除单位为 ") +
              std::to_string(survey.eraseUnitSize) +
              Say(" bytes; updates write 4096-byte blocks, so this controller cannot be "
                  "updated or compared.",
                  " 字节；更新按 4096 字节的块写入，无法更新或比较此手柄。");
      return kExitUpdateFailed;
    case SurveyEnd::ReservedTooLarge:
      *text = Say("The controller keeps a reserved area of ", "手柄的保留区为 ") +
              std::to_string(survey.reservedSize) +
              Say(" bytes, more than the ", " 字节，大于固件第 ") +
              std::to_string(survey.facts.headers[section - 1].size) +
              Say(" bytes of section ", " 字节的第 ") + std::to_string(section) +
              Say(" of the image; the image is not made for this controller.",
                  " 段；此固件不适用于该手柄。");
      return kExitImageRefused;
    case SurveyEnd::NoBlockCrc:
      *text =
          Say("The controller stopped answering: no CRC for the block at ", "手柄停止响应：地址 ") +
          Hex(survey.unanswered.address) + Say(" (section ", "（第 ") +
          std::to_string(survey.unanswered.section) + Say(") after ", " 段）无 CRC 应答，已比较 ") +
          std::to_string(survey.blocks.size()) + Say(" of ", "/") +
          std::to_string(LayoutBlocks(survey.layout)) +
          Say(" blocks. The rest is unknown; reconnect it in update mode and try again.",
              " 个块。其余未知；请重新以升级模式接入后重试。");
      return kExitUpdateFailed;
  }
  return kExitOk;
}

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
  for (size_t first = 0; first < blocks.size();) {
    size_t end = first + 1;
    while (end < blocks.size() && blocks[end].section == blocks[first].section &&
           blocks[end].Matches() == blocks[first].Matches() &&
           blocks[end].address == blocks[end - 1].address + kBlockSize) {
      ++end;
    }
    const uint32_t last = blocks[end - 1].address + (kBlockSize - 1);
    const std::string section = std::to_string(blocks[first].section);
    char line[160];
    const size_t count = end - first;
    std::snprintf(line, sizeof line, "  %s  %s..%s  %4llu %-6s  %s\n",
                  (Say("section ", "第 ") + section + Say("", " 段")).c_str(),
                  Hex(blocks[first].address).c_str(), Hex(last).c_str(),
                  static_cast<unsigned long long>(count),
                  (count == 1 ? Say("block", "块") : Say("blocks", "块")).c_str(),
                  blocks[first].Matches() ? Say("already match", "已一致").c_str()
                                          : Say("to write", "将写入").c_str());
    WriteStdout(line);
    first = end;
  }
}

std::string Seconds(uint64_t ms) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", static_cast<double>(ms) / 1000.0);
  return text + Say(" s", " 秒");
}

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
    prepared.code =
        Finish(options, kind, prepared.survey, kExitImageRefused,
               ImageNotOpenedMessage(options.json ? options.file : InertText(options.file),
                                     file.LastError()),
               session);
    return prepared;
  }
  prepared.signature = CheckSignatureOf(file, options.file);
  session.dlg.OnInitDialog();
  session.RunUntilIdle();
  // As for flash: only a controller an update could start on.
  if (!session.view.ButtonEnabled()) {
    PrintNoController(session);
    prepared.code = kExitNoController;
    return prepared;
  }
  PrintIdentity(options, session, backend);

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
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  const Prepared prepared = Survey(options, Kind::Plan, session, *backend);
  if (prepared.code != kExitOk) return prepared.code;
  const BlockSurvey& survey = prepared.survey;
  // The engine asks a controller that reports its version once more,
  // before the confirmation.
  const UpdateCost cost = CostOfUpdate(survey, g_bPid3025 != 0 ? 2 : 1);
  const uint64_t estimateMs = cost.EstimateMs(kAssumedRoundTripMs);
  const std::string confirmation = ConfirmationText(survey.facts.headers, survey.singleVersion);

  if (options.json) {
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
  out += Say("image: ", "固件：") + InertText(options.file) + Say(" (", "（") + confirmation +
         Say("), ", "），") + LayoutName(survey.singleVersion) + "\n";
  out += SignatureLine(prepared.signature);
  out += Say("controller: reserved area ", "手柄：保留区 ") + std::to_string(survey.reservedSize) +
         Say(" bytes, erase unit ", " 字节，擦除单位 ") + std::to_string(survey.eraseUnitSize) +
         Say(" bytes\n", " 字节\n");
  WriteStdout(out);
  PrintBlockRuns(survey);
  out.clear();
  out += Say("blocks: ", "块：") + std::to_string(cost.blocks) +
         Say(" compared (a CRC-16 per 4 KiB block), ", " 个已比较（每 4 KiB 块一个 CRC-16），") +
         std::to_string(cost.blocksToWrite) + Say(" to write, ", " 个将写入，") +
         std::to_string(cost.blocks - cost.blocksToWrite) + Say(" already match\n", " 个已一致\n");
  out += Say("bytes to write: ", "将写入字节数：") + std::to_string(cost.bytesToWrite) + "\n";
  out += Say("requests an update would send: ", "更新将发送的请求：") +
         std::to_string(cost.Requests()) + Say(" (", "（") + std::to_string(cost.infoRequests) +
         Say(" information, ", " 个设备信息，") + std::to_string(cost.blockCrcRequests) +
         Say(" block CRC, ", " 个块 CRC，") + std::to_string(cost.eraseRequests) +
         Say(" erase, ", " 个擦除，") + std::to_string(cost.dataRequests) +
         Say(" data pieces, ", " 个数据片，") + std::to_string(cost.recordRequests) +
         Say(" records, head, information record, finish)\n",
             " 个记录，以及保存头、信息记录、结束命令）\n");
  out += Say("estimated time: about ", "预计时间：约 ") + Seconds(estimateMs) +
         Say(" (an estimate: ", "（估计值：假设每个请求及其应答 ") +
         std::to_string(kAssumedRoundTripMs) +
         Say(" ms assumed per request and its reply, plus ", " 毫秒，另加 ") +
         std::to_string(cost.fixedWaitMs) +
         Say(" ms of the protocol's fixed waits (16 ms after each information request, "
             "2000 ms before the finish command); the controller's own erase and write "
             "time is not counted)\n",
             " 毫秒的协议固定等待（每个设备信息请求后 16 毫秒，结束命令前 2000 毫秒）；"
             "不含手柄自身的擦除与写入时间）\n");
  out += Say("Nothing was erased or written.\n", "未擦除或写入任何数据。\n");
  WriteStdout(out);
  return kExitOk;
}

int RunVerify(const CliOptions& options) {
  std::unique_ptr<HidBackend> backend = MakeCliBackend(options);
  CliSession session(*backend, options);
  const Prepared prepared = Survey(options, Kind::Verify, session, *backend);
  if (prepared.code != kExitOk) return prepared.code;
  const BlockSurvey& survey = prepared.survey;
  const size_t differing = survey.BlocksToWrite();
  // Nothing compared is nothing verified.
  const bool holds = differing == 0 && !survey.blocks.empty();
  const int code = holds ? kExitOk : kExitUpdateFailed;

  if (options.json) {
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
      Say("verify compares a CRC-16 per 4 KiB block of ", "verify 按每 4 KiB 块比较一个 CRC-16：") +
      InertText(options.file) + Say(" (", "（") +
      ConfirmationText(survey.facts.headers, survey.singleVersion) + Say(", ", "，") +
      LayoutName(survey.singleVersion) + Say(") with the controller.\n", "）与手柄。\n") +
      SignatureLine(prepared.signature);
  for (const SurveyedBlock& block : survey.blocks) {
    if (block.Matches()) continue;
    out += Say("differs: block at ", "不一致：地址 ") + Hex(block.address) +
           Say(" (section ", "（第 ") + std::to_string(block.section) + Say(")\n", " 段）的块\n");
  }
  if (holds) {
    out += Say("All ", "全部 ") + std::to_string(survey.blocks.size()) +
           Say(" blocks match.\n", " 个块一致。\n");
  } else if (survey.blocks.empty()) {
    out += Say("The image's layout covers no block on this controller: nothing was verified.\n",
               "此固件在该手柄上不覆盖任何块：未校验任何内容。\n");
  } else {
    out += std::to_string(differing) + Say(" of ", "/") + std::to_string(survey.blocks.size()) +
           Say(" blocks differ.\n", " 个块不一致。\n");
  }
  WriteStdout(out);
  return code;
}
