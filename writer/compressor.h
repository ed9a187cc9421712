// Compressing an entry's pieces for the writer, on every core.
//
// Compressor turns one piece into one chunk's bytes. Pieces are independent
// (each chunk starts afresh), so PiecePipeline compresses them on several
// threads and hands them back to the caller in the order they were given:
// the archive's bytes do not depend on the number of threads. With one
// thread (or in a build without threads) each piece is compressed on the
// caller's thread as it comes, as the writer always did.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "lzrw1kh/lzrw1kh.h"
#include "writer/writer.h"

namespace bv::writer::detail {

// A piece's largest size (ECS), and the room its compressed form may take.
inline constexpr std::int32_t kMaxPiece = format::kEcsBlockData;
inline constexpr std::size_t kOutCapacity =
    std::max<std::size_t>(lzrw1kh::CompressBound(kMaxPiece), 20000);

// One thread's compression state for a method and level.
class Compressor {
 public:
  Compressor(Method method, int level);
  ~Compressor();
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
  // The chunk for `size` bytes of `data` (1 to the method's piece size),
  // written to `out` (kOutCapacity bytes) or, stored, `data` itself: Deflate
  // gives a zlib stream (Adler-32 included) when that is smaller than the
  // piece, else the piece stored; Lzrw1kh one block; Store the piece.
  struct Chunk {
    const std::uint8_t* bytes;
    std::int32_t size;
    bool stored;
  };
  Chunk Compress(const std::uint8_t* data, std::int32_t size, std::uint8_t* out);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The pieces of a run of entries, compressed on `threads` threads (the
// caller's one of them), handed back in order on the caller's thread.
//
// The caller gives a sequence of marks and pieces: Mark(tag) (an entry's
// start or end, anything the caller writes between chunks) and, for each
// piece, Buffer() to fill and Submit(size). `done` is called on the caller's
// thread for each, in the order given: with the chunk for a piece, with no
// chunk (bytes null) for a mark. Calls to `done` trail the submissions by a
// bounded number of pieces; Finish() makes the rest. An exception from
// `done` passes to the caller; destroying the pipeline before Finish drops
// whatever is left.
class PiecePipeline {
 public:
  using Done = std::function<void(std::intptr_t tag, const Compressor::Chunk* chunk)>;
  PiecePipeline(const Options& opt, Done done);
  ~PiecePipeline();
  PiecePipeline(const PiecePipeline&) = delete;
  PiecePipeline& operator=(const PiecePipeline&) = delete;

  void Mark(std::intptr_t tag);
  std::uint8_t* Buffer();  // kMaxPiece bytes
  void Submit(std::int32_t size);
  void Finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace bv::writer::detail
