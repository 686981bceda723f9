/*
 * Hashes primitive records so that records equal within tolerance tend to hash alike, and keeps a
 * chained table from those hashes to primitive ids. vexo_compute_primitive_hash starts from the
 * type's hash and XORs in one contribution per field, so the result does not depend on the order
 * contributions are combined in. Callers pass the same hash to primitive_hash_table_find and
 * primitive_hash_table_insert. Find walks one chain and confirms each candidate with
 * vexo_primitives_equal under the system's config. Entries are malloc'd nodes owned by the table
 * and freed by destroy.
 */
#include "vexo_primitive_dedup.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vexo_primitive_fields.hpp"
#include "vexo_system.h"
#include "vexo_tolerance.h"

namespace {

constexpr uint64_t k_fnv_offset = 0xcbf29ce484222325ull;
constexpr uint64_t k_fnv_prime = 0x100000001b3ull;
constexpr size_t k_initial_buckets = 256;

uint64_t fnv1a(const unsigned char* bytes, size_t n, uint64_t h = k_fnv_offset) {
  for (size_t i = 0; i < n; ++i) {
    h ^= bytes[i];
    h *= k_fnv_prime;
  }
  return h;
}

// FNV-1a of a 32-bit value, least significant byte first.
uint64_t fnv1a_int(int32_t v) {
  unsigned char bytes[4];
  uint32_t u = (uint32_t)v;
  // Bytes are taken least significant first by shifting, so the hash is the same whatever the
  // host's byte order.
  for (int i = 0; i < 4; ++i) bytes[i] = (unsigned char)(u >> (8 * i));
  return fnv1a(bytes, 4);
}

// The splitmix64 finaliser: every input bit affects every output bit.
uint64_t mix64(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ull;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Contribution of the double field at `position`: its value rounded to a
// multiple of abs_tol, as a bit pattern tagged with the position and mixed.
// Raw patterns of round numbers share their low bits and XOR into few
// values, and untagged fields make permuted records (pins at (x, y) and
// (y, x)) collide; both would pile models into a few buckets. Magnitudes
// below zero_threshold contribute nothing.
uint64_t field_hash(double v, size_t position, const vexo_config_t& config) {
  // Returning 0 leaves the XOR-combined hash unchanged, so a field of 1e-15 hashes like one of 0,
  // and so does -0.0, whose bit pattern differs from +0.0.
  if (std::fabs(v) < config.zero_threshold) return 0;
  // With abs_tol 1e-6, v = 2.0000004 gives round(2000000.4) = 2000000 and q = 2.0, the same as for
  // v = 2.0.
  double q = config.abs_tol * std::round(v / config.abs_tol);
  uint64_t bits;
  std::memcpy(&bits, &q, sizeof bits);
  return mix64(bits ^ ((position + 1) * 0x9E3779B97F4A7C15ull));
}

}  // namespace

extern "C" {

uint64_t vexo_compute_primitive_hash(vexo_primitive_type_t type, const vexo_primitive_data_t* data,
                                     const vexo_config_t* config) {
  if (!config) config = &VEXO_CONFIG_DEFAULT;
  uint64_t h = fnv1a_int((int32_t)type);
  // A NULL record or a type outside PLANE..ARB hashes by its type alone.
  if (!data || type < VEXO_PRIMITIVE_PLANE || type > VEXO_PRIMITIVE_ARB) return h;

  if (type == VEXO_PRIMITIVE_PLANE) {
    const vexo_plane_data_t& p = data->plane;
    const double fields[] = {p.a, p.b, p.c, p.d};
    for (size_t i = 0; i < 4; ++i) h ^= field_hash(fields[i], i, *config);
  } else if (type == VEXO_PRIMITIVE_ARB) {
    const vexo_arb_data_t& a = data->arb;
    h ^= fnv1a_int(a.num_corners);
    h ^= fnv1a_int(a.num_faces);
    for (int i = 0; i < vexo::arb_corner_count(a); ++i)
      for (int k = 0; k < 3; ++k) h ^= field_hash(a.corners[i][k], (size_t)(3 * i + k), *config);
    for (int f = 0; f < vexo::arb_face_count(a); ++f) {
      unsigned char bytes[16];
      // Each face's four indices become 16 bytes hashed as one block; no face position is mixed
      // in, so the same faces listed in another order give the same hash.
      for (int k = 0; k < 4; ++k) {
        uint32_t u = (uint32_t)a.faces[f][k];
        for (int b = 0; b < 4; ++b) bytes[4 * k + b] = (unsigned char)(u >> (8 * b));
      }
      h ^= fnv1a(bytes, sizeof bytes);
    }
  } else {
    int32_t flag = 0;
    // The integer field is hashed only when compared_int reports one for this type.
    if (vexo::compared_int(type, *data, &flag)) h ^= fnv1a_int(flag);
    vexo::double_fields f = vexo::compared_doubles(type, *data);
    for (size_t i = 0; i < f.count; ++i) h ^= field_hash(f.first[i], i, *config);
  }
  return h;
}

primitive_hash_table_t* primitive_hash_table_create(void) {
  auto* table = static_cast<primitive_hash_table_t*>(std::calloc(1, sizeof(primitive_hash_table_t)));
  if (!table) return nullptr;
  // calloc zeroes the bucket array, so every chain starts empty.
  table->buckets = static_cast<primitive_hash_entry_t**>(std::calloc(k_initial_buckets, sizeof(primitive_hash_entry_t*)));
  if (!table->buckets) {
    std::free(table);
    return nullptr;
  }
  table->bucket_count = k_initial_buckets;
  return table;
}

void primitive_hash_table_destroy(primitive_hash_table_t* table) {
  if (!table) return;
  for (size_t b = 0; b < table->bucket_count; ++b) {
    primitive_hash_entry_t* e = table->buckets[b];
    while (e) {
      primitive_hash_entry_t* next = e->next;
      std::free(e);
      e = next;
    }
  }
  std::free(table->buckets);
  std::free(table);
}

uint32_t primitive_hash_table_find(const primitive_hash_table_t* table, const struct vexo_system* sys,
                                   vexo_primitive_type_t type, const vexo_primitive_data_t* data, uint64_t hash,
                                   int8_t* match_inverted) {
  // Cleared first so that the caller reads 0 after any miss or early return.
  if (match_inverted) *match_inverted = 0;
  if (!table || !sys || !data) return VEXO_INVALID_ID;
  for (const primitive_hash_entry_t* e = table->buckets[hash % table->bucket_count]; e; e = e->next) {
    // Comparing the stored hash first skips the costly equality test; ids at or past the primitive
    // count are skipped rather than read.
    if (e->hash != hash || e->primitive_id >= sys->primitives.count) continue;
    const vexo_primitive_entry_t& stored = sys->primitives.data[e->primitive_id];
    if (vexo_primitives_equal(type, data, stored.type, &stored.data, &sys->config, match_inverted))
      return e->primitive_id;
  }
  return VEXO_INVALID_ID;
}

void primitive_hash_table_insert(primitive_hash_table_t* table, uint32_t primitive_id, uint64_t hash) {
  if (!table) return;
  // Keep the average chain below 0.75 by doubling and relinking.
  if (table->entry_count > (3 * table->bucket_count) / 4) {
    size_t count = table->bucket_count * 2;
    auto* buckets = static_cast<primitive_hash_entry_t**>(std::calloc(count, sizeof(primitive_hash_entry_t*)));
    // When calloc fails the old buckets stay and the insert still goes ahead, only with longer
    // chains.
    if (buckets) {
      for (size_t b = 0; b < table->bucket_count; ++b) {
        primitive_hash_entry_t* e = table->buckets[b];
        while (e) {
          primitive_hash_entry_t* next = e->next;
          // Entries are relinked, not copied, so growing allocates nothing beyond the new array;
          // each chain's order reverses.
          e->next = buckets[e->hash % count];
          buckets[e->hash % count] = e;
          e = next;
        }
      }
      std::free(table->buckets);
      table->buckets = buckets;
      table->bucket_count = count;
    }
  }
  auto* entry = static_cast<primitive_hash_entry_t*>(std::malloc(sizeof(primitive_hash_entry_t)));
  if (!entry) return;
  entry->primitive_id = primitive_id;
  entry->hash = hash;
  // New entries go to the chain's head, so find tries the most recently inserted of equal records
  // first.
  entry->next = table->buckets[hash % table->bucket_count];
  table->buckets[hash % table->bucket_count] = entry;
  ++table->entry_count;
}

}  // extern "C"
