/*
 * Both functions walk the song once through song::ReadSong with a local SongVisitor:
 * FindSongPlaces sums every note's passes and units and records each Marker at the passes summed
 * before it, while PassOfUnits counts units down and stops inside the note where they run out.
 */
#include "tarvfunc/song_places.h"

#include "song/song_reader.h"

namespace tarvfunc {

SongPlaces FindSongPlaces(const song::SongBuffer& buffer) {
  struct Reader : song::SongVisitor {
    SongPlaces places;
    bool Note(const song::SongState&, uint32_t units, uint64_t passes, std::size_t) {
      places.passes += passes;
      places.units += units;
      return false;
    }
    void Marker(uint16_t, const song::SongState&, std::size_t at) {
      places.marker_passes.push_back(places.passes);
      places.marker_words.push_back(at);
    }
  };
  Reader reader;
  song::ReadSong(buffer, reader);
  return reader.places;
}

uint64_t PassOfUnits(const song::SongBuffer& buffer, uint64_t units) {
  struct Reader : song::SongVisitor {
    uint64_t left;
    uint64_t at = 0;
    bool Note(const song::SongState& s, uint32_t note_units, uint64_t passes, std::size_t) {
      // The rest falls in this note: 3 units left of an 8-unit note add NotePasses(3, tempo) and
      // end the read.
      if (left <= note_units) {
        at += song::NotePasses(uint32_t(left), s.tempo);
        left = 0;
        return true;
      }
      left -= note_units;
      at += passes;
      return false;
    }
  };
  Reader reader;
  reader.left = units;
  song::ReadSong(buffer, reader);
  return reader.at;
}

}  // namespace tarvfunc
