// MCNP models: the parameter array that shadows the system's cells, and the
// load entry points.
#include "vexo_mcnp.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat.h"
#include "mcnp_conversion.h"
#include "vexo_error.h"
#include "vexo_log.h"

// Columns 80 and indent 5 match the line writer's wrapping: lines of at most 79 characters, with
// continuation lines starting with five blanks.
extern "C" const mcnp_export_config_t MCNP_EXPORT_CONFIG_DEFAULT = {
    /* surface_policy */ 0,
    /* trcl_mode */ 0,
    /* transform_mode */ 0,
    /* mcnp_max_col */ 80,
    /* mcnp_cont_indent */ 5,
};

namespace vexo {
namespace {

// Capacity of the first allocation when the array is still empty; every later growth doubles it.
constexpr size_t k_first_params_capacity = 64;

// Every cell starts with importance 1 for n, p and e, and every other field zeroed.
void init_default_params(mcnp_cell_params_t* p) {
  std::memset(p, 0, sizeof *p);
  p->imp_n = p->imp_p = p->imp_e = 1.0;
}

// Grows the array to at least `cap` records with one reallocation.
bool reserve_params(mcnp_model_t* model, size_t cap) {
  // Growth happens only when needed and in one realloc: with capacity 0 and cap 100, grown goes 64
  // then 128. On failure the old array, count and capacity stay as they were.
  if (cap <= model->cell_params_capacity) return true;
  size_t grown = model->cell_params_capacity ? model->cell_params_capacity : k_first_params_capacity;
  while (grown < cap) {
    // Stops doubling before grown * 2 * sizeof(record) could wrap size_t.
    if (grown > SIZE_MAX / 2 / sizeof(mcnp_cell_params_t)) return false;
    grown *= 2;
  }
  // Covers a starting capacity that is already too large to allocate without doubling.
  if (grown > SIZE_MAX / sizeof(mcnp_cell_params_t)) return false;
  auto* data = static_cast<mcnp_cell_params_t*>(std::realloc(model->cell_params, grown * sizeof(mcnp_cell_params_t)));
  if (!data) return false;
  model->cell_params = data;
  model->cell_params_capacity = grown;
  return true;
}

// Keeps the array index-parallel to the system's cells: a record for every
// index up to and including new_index.
void on_cell_added_cb(void* userdata, size_t new_index) {
  auto* model = static_cast<mcnp_model_t*>(userdata);
  if (!model) return;
  // SIZE_MAX is refused because new_index + 1 would wrap to 0. After a failure the count stays
  // below new_index, so mcnp_cell_params returns NULL for that cell.
  if (new_index == SIZE_MAX || !reserve_params(model, new_index + 1)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_model: out of memory for the parameters of cell %zu",
                          new_index);
    VEXO_LOG_ERROR("mcnp_model: out of memory for the parameters of cell %zu", new_index);
    return;
  }
  while (model->cell_params_count <= new_index) init_default_params(&model->cell_params[model->cell_params_count++]);
}

void on_cell_copied_cb(void* userdata, size_t dst_index, size_t src_index) {
  auto* model = static_cast<mcnp_model_t*>(userdata);
  // Out-of-range indices are ignored. The whole record is copied, importances and TRCL included.
  if (!model || dst_index >= model->cell_params_count || src_index >= model->cell_params_count) return;
  model->cell_params[dst_index] = model->cell_params[src_index];
}

// The system shifts the later cells down by one; the records follow them so
// that every cell keeps its own importances and TRCL.
void on_cell_removed_cb(void* userdata, size_t index) {
  auto* model = static_cast<mcnp_model_t*>(userdata);
  if (!model || index >= model->cell_params_count) return;
  // Moves records index+1 .. count-1 down one place; for the last record the byte count is zero.
  std::memmove(&model->cell_params[index], &model->cell_params[index + 1],
               (model->cell_params_count - index - 1) * sizeof(mcnp_cell_params_t));
  --model->cell_params_count;
}

}  // namespace
}  // namespace vexo

extern "C" {

mcnp_model_t* mcnp_load(const char* filename) {
  if (!filename) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_load: filename is NULL");
    return nullptr;
  }
  mcnp_model_t* model = mcnp_convert_to_model(filename);
  if (!model) return nullptr;
  // Duplicate cell IDs reject the whole load, and the model is destroyed before returning.
  if (vexo_validate_cell_ids(model->sys) != 0) {
    vexo_set_error_detail(VEXO_ERR_INVALID_ID, "Duplicate cell IDs");
    mcnp_model_destroy(model);
    return nullptr;
  }
  model->sys->source = VEXO_SOURCE_MCNP;
  return model;
}

mcnp_model_t* mcnp_load_string(const char* input, size_t len) {
  if (!input) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_load_string: input is NULL");
    return nullptr;
  }
  // A zero length means the input is NUL-terminated.
  if (len == 0) len = std::strlen(input);
  char path[VEXO_TMPFILE_PATH_SIZE];
  // The text goes through a temporary file because the loader reads only from a file name.
  FILE* f = vexo_tmpfile(path);
  if (!f) {
    vexo_set_error_detail(VEXO_ERR_FILE_WRITE, "mcnp_load_string: cannot create a temporary file");
    return nullptr;
  }
  bool written = std::fwrite(input, 1, len, f) == len;
  // fclose flushes buffered data, so its failure also counts as a failed write.
  if (std::fclose(f) != 0) written = false;
  if (!written) {
    std::remove(path);
    vexo_set_error_detail(VEXO_ERR_FILE_WRITE, "mcnp_load_string: cannot write the temporary file %s", path);
    return nullptr;
  }
  mcnp_model_t* model = mcnp_load(path);
  // The temporary file is removed whether or not the load succeeded.
  std::remove(path);
  return model;
}

mcnp_model_t* mcnp_model_wrap(vexo_system_t* sys) {
  if (!sys) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_model_wrap: system is NULL");
    return nullptr;
  }
  // calloc leaves count, capacity and the array pointer zero, so reserve_params starts from
  // nothing. A system with no cells allocates no records.
  auto* model = static_cast<mcnp_model_t*>(std::calloc(1, sizeof(mcnp_model_t)));
  if (!model || !vexo::reserve_params(model, sys->cells.count)) {
    std::free(model);
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_model_wrap: out of memory for %zu cells", sys->cells.count);
    return nullptr;
  }
  model->sys = sys;
  // The caller keeps the system: destroying this model leaves it alive.
  model->owns_sys = 0;
  model->export_config = MCNP_EXPORT_CONFIG_DEFAULT;
  for (size_t i = 0; i < sys->cells.count; ++i) vexo::init_default_params(&model->cell_params[i]);
  model->cell_params_count = sys->cells.count;
  // Hooks go in last so that cells added from now on keep the array parallel. This replaces the
  // hooks of any other model on the same system.
  mcnp_model_register_hooks(model);
  return model;
}

void mcnp_model_destroy(mcnp_model_t* model) {
  if (!model) return;
  vexo_system_t* sys = model->sys;
  // Another model may have taken the hooks over since; leave its hooks alone.
  if (sys && sys->cell_hook_userdata == model) {
    sys->cell_hook_userdata = nullptr;
    sys->on_cell_added = nullptr;
    sys->on_cell_copied = nullptr;
    sys->on_cell_removed = nullptr;
  }
  if (sys && model->owns_sys) vexo_system_destroy(sys);
  std::free(model->cell_params);
  std::free(model);
}

void mcnp_model_register_hooks(mcnp_model_t* model) {
  if (!model || !model->sys) return;
  model->sys->cell_hook_userdata = model;
  model->sys->on_cell_added = vexo::on_cell_added_cb;
  model->sys->on_cell_copied = vexo::on_cell_copied_cb;
  model->sys->on_cell_removed = vexo::on_cell_removed_cb;
}

// Reserves capacity only; the record count is unchanged.
int mcnp_model_reserve_params(mcnp_model_t* model, size_t cap) {
  if (!model) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_model_reserve_params: model is NULL");
    return -1;
  }
  if (!vexo::reserve_params(model, cap)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_model_reserve_params: out of memory for %zu records", cap);
    return -1;
  }
  return 0;
}

int mcnp_model_add_params(mcnp_model_t* model) {
  if (!model) {
    vexo_set_error_detail(VEXO_ERR_NULL_ARG, "mcnp_model_add_params: model is NULL");
    return -1;
  }
  // The limit keeps the new index representable in the int return value.
  if (model->cell_params_count >= (size_t)INT32_MAX ||
      !vexo::reserve_params(model, model->cell_params_count + 1)) {
    vexo_set_error_detail(VEXO_ERR_OUT_OF_MEMORY, "mcnp_model_add_params: out of memory for record %zu",
                          model->cell_params_count);
    return -1;
  }
  vexo::init_default_params(&model->cell_params[model->cell_params_count]);
  return (int)model->cell_params_count++;
}

mcnp_cell_params_t* mcnp_cell_params(mcnp_model_t* model, size_t idx) {
  // NULL for any index past the count, including a cell whose record could not be allocated.
  if (!model || idx >= model->cell_params_count) return nullptr;
  return &model->cell_params[idx];
}

const mcnp_cell_params_t* mcnp_cell_params_const(const mcnp_model_t* model, size_t idx) {
  if (!model || idx >= model->cell_params_count) return nullptr;
  return &model->cell_params[idx];
}

}  // extern "C"
