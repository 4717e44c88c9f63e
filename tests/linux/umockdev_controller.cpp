#include "umockdev_controller.h"

EmulatedHidraw& AddController(HidrawTestbed& bed, std::shared_ptr<EmulatedController> controller) {
  const ControllerConfig& config = controller->Config();
  return bed.Add(config.vendorId, config.productId,
                 [controller](const uint8_t* report, size_t length) {
                   ControllerResponse answer = controller->HandleOutputReport(report, length);
                   HidrawResponse response;
                   for (const Payload& payload : answer.replies) {
                     response.replies.emplace_back(payload.begin(), payload.end());
                   }
                   response.delayMs = answer.delayMs;
                   response.unplug = answer.unplug;
                   return response;
                 });
}
