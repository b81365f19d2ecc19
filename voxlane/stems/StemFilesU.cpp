// The stems' WAVE files, named after the song's MIDI file
#include "StemFilesU.h"

#include <memory>
#include <string>

#include "../writers/StereoWaveU.h"

std::filesystem::path StemPath(const std::filesystem::path& mid, TStemChannel channel) {
  return ChangeFileExt(mid, std::string(".") + kStemNames[static_cast<std::size_t>(channel)] + ".wav");
}

std::vector<TPendingOutput> StemFiles(std::vector<TStem> stems, const std::filesystem::path& mid) {
  std::vector<TPendingOutput> files;
  for (TStem& stem : stems) {
    // Written straight from the rendered samples, never copied into a file image first.
    auto samples = std::make_shared<std::vector<std::int16_t>>(std::move(stem.Samples));
    files.push_back({StemPath(mid, stem.Channel), {}, {}, [samples](TOutputSink& sink) {
                       TStereoWave::Write(sink, *samples, TStemRender::kRate);
                     }});
  }
  return files;
}
