// Element table, standalone materials and mixtures, and the material
// families of a system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vexo_error.h"
#include "vexo_materials.h"
#include "vexo_system.h"

namespace {

// ---------------------------------------------------------------------------
// Element table

TEST(ElementTable, ShapeAndCounts) {
  // The table has 119 entries: a placeholder at index 0 and Z = 1 to 118. So g_elements[z] can be
  // indexed directly by atomic number with no offset.
  ASSERT_EQ(g_elements_count, 119u);
  // Entry 0 is an all-zero placeholder.
  EXPECT_EQ(g_elements[0].atomic_number, 0);
  EXPECT_EQ(g_elements[0].isotopes, nullptr);
  EXPECT_EQ(g_elements[0].isotope_count, 0u);

  // rows adds up every isotope row across all elements and is checked against the table's total
  // after the loop. Adding or removing an isotope anywhere changes that total.
  size_t rows = 0;
  std::vector<std::string> without_natural;
  for (size_t z = 1; z < g_elements_count; ++z) {
    const vexo_element_t& e = g_elements[z];
    // SCOPED_TRACE tags each failure in this sweep with Z and symbol, so a bad row can be found
    // among 118.
    SCOPED_TRACE(testing::Message() << "Z=" << z << ' ' << e.symbol);
    EXPECT_EQ(e.atomic_number, (int)z);
    EXPECT_GT(std::strlen(e.symbol), 0u);
    EXPECT_GT(std::strlen(e.name), 0u);
    EXPECT_GT(e.standard_atomic_weight, 0.0);
    // An element with no isotope rows is fatal and stops the test, because the checks below assume
    // at least one row.
    ASSERT_GT(e.isotope_count, 0u);
    rows += e.isotope_count;
    double sum = 0.0;
    // previous_a starts at 0, so the first isotope only needs a positive mass number. Each later
    // one must be strictly greater, which rules out duplicate mass numbers as well as wrong order.
    int previous_a = 0;
    for (size_t i = 0; i < e.isotope_count; ++i) {
      const vexo_isotope_t& iso = e.isotopes[i];
      // Mass numbers ascend and never fall below Z; an atomic mass lies
      // within half a unit of its mass number (mass excesses are < 0.5 u).
      EXPECT_GT(iso.mass_number, previous_a);
      EXPECT_GE(iso.mass_number, (int)z);
      EXPECT_NEAR(iso.atomic_mass, iso.mass_number, 0.5);
      EXPECT_GE(iso.abundance, 0.0);
      previous_a = iso.mass_number;
      sum += iso.abundance;
    }
    // Every abundance was checked to be nonnegative, so an exact zero sum means all of this
    // element's abundances are zero. Such elements are collected in ascending Z order for the
    // comparison at the end.
    if (sum == 0.0) {
      without_natural.push_back(e.symbol);
    } else {
      EXPECT_NEAR(sum, 1.0, 1e-4);
      // A natural element's standard weight is its abundance-weighted mean
      // isotope mass, up to natural variation and later recalibration of the
      // weight: the largest gaps are Pb (207.2 against 207.217 from its
      // representative composition) and Se (78.971 against 78.960).
      double mean = 0.0;
      for (size_t i = 0; i < e.isotope_count; ++i) mean += e.isotopes[i].abundance * e.isotopes[i].atomic_mass;
      // Dividing by sum normalizes the mean. Sum is already within 1e-4 of 1 here, and the 0.02
      // tolerance covers the gaps named above.
      EXPECT_NEAR(mean / sum, e.standard_atomic_weight, 0.02);
    }
  }
  EXPECT_EQ(rows, 328u);
  // The order must match ascending Z, because the loop pushes symbols as z increases. A reordered
  // list fails even if it holds the same symbols.
  const std::vector<std::string> expected = {"Tc", "Pm", "Po", "At", "Rn", "Fr", "Ra", "Ac", "Np",
                                             "Pu", "Am", "Cm", "Bk", "Cf", "Es", "Fm", "Md", "No",
                                             "Lr", "Rf", "Db", "Sg", "Bh", "Hs", "Mt", "Ds", "Rg",
                                             "Cn", "Nh", "Fl", "Mc", "Lv", "Ts", "Og"};
  EXPECT_EQ(without_natural, expected);
}

// Reference rows: IUPAC standard weights and representative isotopic
// compositions, atomic masses from the 2016 Atomic Mass Evaluation (NIST
// "Atomic Weights and Isotopic Compositions"). A mass of 0 is not checked.
TEST(ElementTable, ReferenceRows) {
  // a is the expected mass number. A mass of 0 means the atomic mass is skipped.
  struct Iso {
    int a;
    double abundance, mass;
  };
  struct Row {
    int z;
    const char* symbol;
    const char* name;
    double weight;
    std::vector<Iso> isotopes;
  };
  const Row rows[] = {
      {1, "H", "Hydrogen", 1.008, {{1, 0.999885, 1.00782503223}, {2, 0.000115, 2.01410177812}}},
      {8, "O", "Oxygen", 15.999, {{16, 0.99757, 0}, {17, 0.00038, 0}, {18, 0.00205, 0}}},
      {26, "Fe", "Iron", 55.845, {{54, 0.05845, 0}, {56, 0.91754, 0}, {57, 0.02119, 0}, {58, 0.00282, 0}}},
      {43, "Tc", "Technetium", 98.0, {{99, 0.0, 98.9062508}}},
      {92, "U", "Uranium", 238.02891, {{234, 5.4e-05, 0}, {235, 0.007204, 0}, {238, 0.992742, 0}}},
      {94, "Pu", "Plutonium", 244.0, {{239, 0, 0}, {240, 0, 0}, {241, 0, 0}, {242, 0, 0}}},
      {118, "Og", "Oganesson", 294.0, {{294, 0.0, 294.21392}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.symbol);
    // r.z indexes the table directly, which relies on the Z-to-index layout checked in
    // ShapeAndCounts.
    const vexo_element_t& e = g_elements[r.z];
    EXPECT_EQ(e.atomic_number, r.z);
    EXPECT_STREQ(e.symbol, r.symbol);
    EXPECT_STREQ(e.name, r.name);
    // EXPECT_EQ on doubles is exact, so the table must hold the same literal weight and abundance
    // values as these rows.
    EXPECT_EQ(e.standard_atomic_weight, r.weight);
    ASSERT_EQ(e.isotope_count, r.isotopes.size());
    for (size_t i = 0; i < r.isotopes.size(); ++i) {
      EXPECT_EQ(e.isotopes[i].mass_number, r.isotopes[i].a);
      EXPECT_EQ(e.isotopes[i].abundance, r.isotopes[i].abundance);
      if (r.isotopes[i].mass != 0) EXPECT_EQ(e.isotopes[i].atomic_mass, r.isotopes[i].mass);
    }
  }
}

// Numeric lookup accepts only 1 to 118. Zero, 119 and negative numbers all give nullptr.
TEST(ElementTable, Lookup) {
  EXPECT_EQ(vexo_get_element(0), nullptr);
  EXPECT_EQ(vexo_get_element(119), nullptr);
  EXPECT_EQ(vexo_get_element(-26), nullptr);
  ASSERT_NE(vexo_get_element(26), nullptr);
  EXPECT_STREQ(vexo_get_element(26)->symbol, "Fe");

  // Symbol matching ignores case but needs the whole text to match. Extra letters, inner spaces or
  // an empty string find nothing.
  struct Case {
    const char* text;
    int z;  // 0: not found
  } const cases[] = {{"fE", 26}, {"FE", 26}, {"Fe", 26}, {"o", 8}, {"OG", 118}, {"h", 1},
                     {"Fee", 0}, {"F e", 0}, {"", 0},    {"Xx", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const vexo_element_t* e = vexo_get_element_by_symbol(c.text);
    if (c.z == 0) {
      EXPECT_EQ(e, nullptr);
    } else {
      ASSERT_NE(e, nullptr);
      EXPECT_EQ(e->atomic_number, c.z);
    }
  }
  // A null symbol returns nullptr instead of being dereferenced.
  EXPECT_EQ(vexo_get_element_by_symbol(nullptr), nullptr);
}

// ---------------------------------------------------------------------------
// Standalone materials

struct MaterialDeleter {
  // The unique_ptr deleter calls vexo_material_destroy on scope exit. This also runs when a failed
  // ASSERT returns from the test early.
  void operator()(vexo_material_t* m) const { vexo_material_destroy(m); }
};
using MaterialPtr = std::unique_ptr<vexo_material_t, MaterialDeleter>;

struct Nuc {
  int32_t zaid;
  double fraction;
};

// Copies (zaid, fraction) pairs in stored order so they can be compared as a vector. Libraries are
// left out and checked through m.nuclides.data.
std::vector<Nuc> nuclides_of(const vexo_material_t& m) {
  std::vector<Nuc> out;
  for (size_t i = 0; i < m.nuclides.count; ++i) out.push_back({m.nuclides.data[i].zaid, m.nuclides.data[i].fraction});
  return out;
}

TEST(Material, CreateAddAndDensity) {
  MaterialPtr m(vexo_material_create(7));
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->material_id, 7);
  // Both arrays are allocated at creation, before anything is added.
  EXPECT_GE(m->nuclides.capacity, 8u);
  EXPECT_GE(m->elements.capacity, 4u);

  std::string lib = "80c";
  // properties_valid is forced true so the next line can show that adding a nuclide clears it.
  m->properties_valid = true;
  ASSERT_EQ(vexo_mat_add_nuclide(m.get(), 1001, lib.c_str(), 2.0), 0);
  EXPECT_FALSE(m->properties_valid);
  ASSERT_EQ(vexo_mat_add_nuclide(m.get(), 8016, nullptr, 1.0), 0);
  // The caller's buffer is changed after the add. The stored "80c" staying the same shows the
  // material copied the string and did not keep the pointer.
  lib[0] = 'x';  // the material holds its own copy
  EXPECT_STREQ(m->nuclides.data[0].library, "80c");
  // A null library stays null rather than becoming an empty string.
  EXPECT_EQ(m->nuclides.data[1].library, nullptr);

  // Each out-of-range Z fails with -1 and VEXO_ERR_INVALID_ARG. The count check below confirms
  // nothing was appended, while 118 is the highest Z accepted.
  for (int z : {0, 119, -1}) {
    EXPECT_EQ(vexo_mat_add_element(m.get(), z, nullptr, 1.0), -1) << z;
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  }
  EXPECT_EQ(m->elements.count, 0u);
  EXPECT_EQ(vexo_mat_add_element(m.get(), 118, nullptr, 1.0), 0);

  EXPECT_FALSE(m->has_standard_density);
  ASSERT_EQ(vexo_mat_set_density(m.get(), 7.87), 0);
  EXPECT_TRUE(m->has_standard_density);
  EXPECT_EQ(m->standard_density, 7.87);

  // A null material gives -1 and VEXO_ERR_NULL_ARG. Destroying null is accepted.
  EXPECT_EQ(vexo_mat_add_nuclide(nullptr, 1001, nullptr, 1.0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  EXPECT_EQ(vexo_mat_expand_elements(nullptr), -1);
  vexo_material_destroy(nullptr);
}

TEST(Material, ExpandNaturalIronByAtom) {
  MaterialPtr m(vexo_material_create(1));
  // Expansion replaces the element with one nuclide per isotope. zaid is 1000*Z + A (26*1000 + 56
  // = 26056), the fraction is the element fraction times the abundance (1.0 times each abundance
  // here), and the element's library is copied to each nuclide.
  ASSERT_EQ(vexo_mat_add_element(m.get(), 26, "80c", 1.0), 0);
  ASSERT_EQ(vexo_mat_expand_elements(m.get()), 0);
  EXPECT_EQ(m->elements.count, 0u);
  // Iron's representative composition (IUPAC).
  const std::vector<Nuc> expected = {{26054, 0.05845}, {26056, 0.91754}, {26057, 0.02119}, {26058, 0.00282}};
  auto got = nuclides_of(*m);
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].zaid, expected[i].zaid);
    EXPECT_DOUBLE_EQ(got[i].fraction, expected[i].fraction);
    EXPECT_STREQ(m->nuclides.data[i].library, "80c");
  }
}

// Elements without natural abundances stay in the material as the natural
// nuclide instead of vanishing with their share; nuclides already present
// stay first and element order is kept.
TEST(Material, ExpandKeepsElementsWithoutNaturalComposition) {
  MaterialPtr m(vexo_material_create(2));
  ASSERT_EQ(vexo_mat_add_nuclide(m.get(), 92235, nullptr, 0.1), 0);
  // Plutonium has four isotope rows, but all its abundances are zero. It therefore becomes the
  // single nuclide 94000 (1000*94 + 0) with its whole 0.5 share and its "70c" library.
  ASSERT_EQ(vexo_mat_add_element(m.get(), 94, "70c", 0.5), 0);
  ASSERT_EQ(vexo_mat_add_element(m.get(), 8, nullptr, 2.0), 0);
  ASSERT_EQ(vexo_mat_add_element(m.get(), 43, nullptr, 0.25), 0);
  ASSERT_EQ(vexo_mat_expand_elements(m.get()), 0);
  auto got = nuclides_of(*m);
  // Oxygen's 2.0 is split in proportion to its abundances. Technetium, like plutonium, stays as a
  // Z*1000 nuclide with its full 0.25.
  const std::vector<Nuc> expected = {{92235, 0.1},          {94000, 0.5},          {8016, 2.0 * 0.99757},
                                     {8017, 2.0 * 0.00038}, {8018, 2.0 * 0.00205}, {43000, 0.25}};
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].zaid, expected[i].zaid);
    EXPECT_DOUBLE_EQ(got[i].fraction, expected[i].fraction);
  }
  EXPECT_STREQ(m->nuclides.data[1].library, "70c");
  // Expanding again is a no-op.
  ASSERT_EQ(vexo_mat_expand_elements(m.get()), 0);
  EXPECT_EQ(m->nuclides.count, expected.size());
}

// Weight fractions split by mass, not by atom count: the isotope weight
// fraction is f * a_i M_i / sum(a_j M_j).
TEST(Material, ExpandWeightFractionsByMass) {
  MaterialPtr m(vexo_material_create(3));
  // The flag is set on the struct before the elements are added, and expansion reads it to split
  // by mass.
  m->is_weight_fraction = true;
  // Water by weight: H 0.111894, O 0.888106.
  ASSERT_EQ(vexo_mat_add_element(m.get(), 1, nullptr, 0.111894), 0);
  ASSERT_EQ(vexo_mat_add_element(m.get(), 8, nullptr, 0.888106), 0);
  // Boron's 1.0 comes on top of water's total of 1.0. The groups below show that each element
  // keeps its own weight, with no renormalization across the material.
  ASSERT_EQ(vexo_mat_add_element(m.get(), 5, nullptr, 1.0), 0);
  ASSERT_EQ(vexo_mat_expand_elements(m.get()), 0);
  auto got = nuclides_of(*m);
  // The nuclides come out in element order: H at 0 to 1, O at 2 to 4, B at 5 to 6. These positions
  // are the first/count values in groups.
  ASSERT_EQ(got.size(), 7u);  // H 2, O 3, B 2

  // Each element's weight is conserved, and converting the isotope weights
  // back to atoms (w_i / M_i, normalized) recovers the abundances.
  struct Group {
    int z;
    size_t first, count;
    double weight;
  } const groups[] = {{1, 0, 2, 0.111894}, {8, 2, 3, 0.888106}, {5, 5, 2, 1.0}};
  for (const Group& g : groups) {
    SCOPED_TRACE(g.z);
    const vexo_element_t* e = vexo_get_element(g.z);
    double sum = 0, atoms = 0;
    for (size_t k = 0; k < g.count; ++k) {
      sum += got[g.first + k].fraction;
      // w_i / M_i is proportional to the number of atoms of isotope i. Its sum is used to turn
      // weights back into atom fractions.
      atoms += got[g.first + k].fraction / e->isotopes[k].atomic_mass;
    }
    EXPECT_NEAR(sum, g.weight, 1e-14);
    for (size_t k = 0; k < g.count; ++k) {
      EXPECT_EQ(got[g.first + k].zaid, 1000 * g.z + e->isotopes[k].mass_number);
      EXPECT_NEAR(got[g.first + k].fraction / e->isotopes[k].atomic_mass / atoms, e->isotopes[k].abundance, 1e-12);
    }
  }
  // Natural boron, 19.9 atom-% B-10, is 18.43 weight-% B-10 (by hand:
  // 0.199*10.0129 / (0.199*10.0129 + 0.801*11.0093) = 1.99257 / 10.81102).
  EXPECT_EQ(got[5].zaid, 5010);
  EXPECT_NEAR(got[5].fraction, 0.18431, 1e-5);
}

// ---------------------------------------------------------------------------
// Materials and mixtures in a system

struct SystemDeleter {
  // Destroys the system, with all its materials and mixtures, when the test scope ends.
  void operator()(vexo_system_t* s) const { vexo_system_destroy(s); }
};
using SystemPtr = std::unique_ptr<vexo_system_t, SystemDeleter>;

TEST(SystemMaterials, Numbering) {
  SystemPtr sys(vexo_system_create());
  struct Step {
    // wanted is the requested number; number is the one the system must assign.
    int32_t wanted, number;
  } const steps[] = {
      {0, 1},    // automatic
      {-4, 2},   // automatic
      {10, 10},  // explicit, counter moves to 11
      {10, 11},  // in use: next automatic number
      {0, 12},
      {5, 5},  // below the counter: accepted, counter unchanged
      {0, 13},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.wanted);
    int index = vexo_add_material(sys.get(), s.wanted);
    ASSERT_GE(index, 0);
    // The returned value is an index into the system, separate from the material's number. Finding
    // by number must return that same index.
    EXPECT_EQ(vexo_material_get_id(sys.get(), (size_t)index), s.number);
    EXPECT_EQ(vexo_find_material_by_id(sys.get(), s.number), index);
  }
  EXPECT_EQ(vexo_material_count(sys.get()), 7u);

  // A counter left behind (materials copied in by other code) skips the
  // numbers in use rather than duplicating them.
  sys->next_auto_material_id = 10;
  int index = vexo_add_material(sys.get(), 0);
  EXPECT_EQ(vexo_material_get_id(sys.get(), (size_t)index), 14);

  // Both extreme values are refused with VEXO_ERR_INVALID_ARG and add nothing, so the count stays
  // at 8.
  for (int32_t reserved : {INT32_MIN, INT32_MAX}) {
    EXPECT_EQ(vexo_add_material(sys.get(), reserved), -1);
    EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  }
  EXPECT_EQ(vexo_material_count(sys.get()), 8u);
  // An unknown number gives -1. With a null system, count gives 0 and find gives -1.
  EXPECT_EQ(vexo_find_material_by_id(sys.get(), 99), -1);
  EXPECT_EQ(vexo_add_material(nullptr, 1), -1);
  EXPECT_EQ(vexo_material_count(nullptr), 0u);
  EXPECT_EQ(vexo_find_material_by_id(nullptr, 1), -1);
}

TEST(SystemMaterials, CompositionAndAccessors) {
  SystemPtr sys(vexo_system_create());
  // The first material gets index 0 even though its number is 4.
  int i = vexo_add_material(sys.get(), 4);
  ASSERT_EQ(i, 0);
  size_t mi = (size_t)i;
  ASSERT_EQ(vexo_material_add_nuclide(sys.get(), mi, 1001, "70c", 2.0), 0);
  ASSERT_EQ(vexo_material_add_element(sys.get(), mi, 26, "80c", 0.5), 0);
  // Z = 119 is refused at the system level too. The element count of 1 below shows it was not
  // appended.
  EXPECT_EQ(vexo_material_add_element(sys.get(), mi, 119, nullptr, 0.5), -1);
  // A negative density is accepted. It is returned unchanged, with the has flag set.
  ASSERT_EQ(vexo_material_set_density(sys.get(), mi, -7.8), 0);
  ASSERT_EQ(vexo_material_set_weight_fraction(sys.get(), mi, true), 0);
  EXPECT_TRUE(vexo_material_is_weight_fraction(sys.get(), mi));

  EXPECT_EQ(vexo_material_nuclide_count(sys.get(), mi), 1u);
  EXPECT_EQ(vexo_material_element_count(sys.get(), mi), 1u);
  int32_t id = 0;
  const char* lib = nullptr;
  double fraction = 0;
  ASSERT_EQ(vexo_material_nuclide_get(sys.get(), mi, 0, &id, &lib, &fraction), 0);
  EXPECT_EQ(id, 1001);
  EXPECT_STREQ(lib, "70c");
  EXPECT_EQ(fraction, 2.0);
  ASSERT_EQ(vexo_material_element_get(sys.get(), mi, 0, &id, &lib, &fraction), 0);
  EXPECT_EQ(id, 26);
  EXPECT_STREQ(lib, "80c");
  EXPECT_EQ(fraction, 0.5);
  // Null output pointers are allowed, and the call still succeeds.
  EXPECT_EQ(vexo_material_element_get(sys.get(), mi, 0, nullptr, nullptr, nullptr), 0);
  double density = 0;
  bool has = false;
  ASSERT_EQ(vexo_material_get_density(sys.get(), mi, &density, &has), 0);
  EXPECT_EQ(density, -7.8);
  EXPECT_TRUE(has);

  // This gives 1 hydrogen nuclide plus 4 iron isotopes. Because hydrogen comes first, index 2 is
  // the second iron isotope, 26056.
  ASSERT_EQ(vexo_material_expand_elements(sys.get(), mi), 0);
  EXPECT_EQ(vexo_material_element_count(sys.get(), mi), 0u);
  EXPECT_EQ(vexo_material_nuclide_count(sys.get(), mi), 5u);
  ASSERT_EQ(vexo_material_nuclide_get(sys.get(), mi, 2, &id, &lib, &fraction), 0);
  EXPECT_EQ(id, 26056);
  EXPECT_STREQ(lib, "80c");

  // Out-of-range indices and a NULL system fail without touching outputs.
  id = 42;
  EXPECT_EQ(vexo_material_nuclide_get(sys.get(), mi, 5, &id, nullptr, nullptr), -1);
  // Material index 1 does not exist in a system with one material, so the call reports
  // VEXO_ERR_INVALID_ID.
  EXPECT_EQ(vexo_material_nuclide_get(sys.get(), 1, 0, &id, nullptr, nullptr), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ID);
  // The element list was emptied by expansion, so index 0 is now out of range.
  EXPECT_EQ(vexo_material_element_get(sys.get(), mi, 0, &id, nullptr, nullptr), -1);
  EXPECT_EQ(id, 42);
  EXPECT_EQ(vexo_material_get_id(sys.get(), 1), -1);
  EXPECT_EQ(vexo_material_add_nuclide(sys.get(), 1, 1001, nullptr, 1.0), -1);
  EXPECT_EQ(vexo_material_set_density(nullptr, 0, 1.0), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_NULL_ARG);
  // Calls that return a status give -1 for a bad index. The bool and count accessors give false or
  // 0 instead.
  EXPECT_EQ(vexo_material_set_weight_fraction(sys.get(), 3, true), -1);
  EXPECT_EQ(vexo_material_expand_elements(sys.get(), 3), -1);
  EXPECT_EQ(vexo_material_get_density(sys.get(), 3, &density, &has), -1);
  EXPECT_FALSE(vexo_material_is_weight_fraction(sys.get(), 3));
  EXPECT_FALSE(vexo_material_is_weight_fraction(nullptr, 0));
  EXPECT_EQ(vexo_material_nuclide_count(sys.get(), 3), 0u);
  EXPECT_EQ(vexo_material_element_count(nullptr, 0), 0u);
}

TEST(SystemMixtures, CreateAndInspect) {
  SystemPtr sys(vexo_system_create());
  const int32_t mats[] = {1, 2};
  const double fractions[] = {0.3, 0.7};
  // The return value is the mixture's number, not its index. The first two are numbered
  // automatically as 1 and 2, and after the explicit 10 the next automatic number is 11.
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 2, 0), 1);
  // With a count of 1, only the first entry of each array is used, which gives a one-component
  // mixture.
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 1, 0), 2);
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 2, 10), 10);
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 2, -1), 11);
  // A number already taken would leave the second mixture unreachable.
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 2, 10), -1);
  EXPECT_EQ(vexo_get_last_error(), VEXO_ERR_INVALID_ARG);
  // Null arrays, a zero count and a null system are all refused, and the mixture count stays at 4.
  EXPECT_EQ(vexo_create_mixture(sys.get(), nullptr, fractions, 2, 0), -1);
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, nullptr, 2, 0), -1);
  EXPECT_EQ(vexo_create_mixture(sys.get(), mats, fractions, 0, 0), -1);
  EXPECT_EQ(vexo_create_mixture(nullptr, mats, fractions, 2, 0), -1);
  ASSERT_EQ(vexo_mixture_count(sys.get()), 4u);

  int index = vexo_find_mixture_by_id(sys.get(), 10);
  ASSERT_EQ(index, 2);
  EXPECT_EQ(vexo_mixture_get_id(sys.get(), 2), 10);
  // mc_material_id is set to the mixture's number.
  EXPECT_EQ(sys->mixtures.data[2].mc_material_id, 10);
  ASSERT_EQ(vexo_mixture_component_count(sys.get(), 2), 2u);
  int32_t mat = 0;
  double f = 0;
  ASSERT_EQ(vexo_mixture_component_get(sys.get(), 2, 1, &mat, &f), 0);
  EXPECT_EQ(mat, 2);
  EXPECT_EQ(f, 0.7);
  // Index 1 is the mixture created with count 1.
  EXPECT_EQ(vexo_mixture_component_count(sys.get(), 1), 1u);

  // Component index 2 is past the end of a two-component mixture, and mixture index 9 does not
  // exist.
  EXPECT_EQ(vexo_mixture_component_get(sys.get(), 2, 2, &mat, &f), -1);
  EXPECT_EQ(vexo_mixture_component_get(sys.get(), 9, 0, &mat, &f), -1);
  EXPECT_EQ(vexo_mixture_get_id(sys.get(), 9), -1);
  EXPECT_EQ(vexo_mixture_component_count(sys.get(), 9), 0u);
  EXPECT_EQ(vexo_find_mixture_by_id(sys.get(), 3), -1);
  EXPECT_EQ(vexo_mixture_count(nullptr), 0u);
}

TEST(SystemMixtures, StandaloneMixture) {
  vexo_mixture_t* mix = vexo_mixture_create(3);
  ASSERT_NE(mix, nullptr);
  EXPECT_EQ(mix->mixture_id, 3);
  // Adding six components below goes past this starting capacity, and order is kept through the
  // growth.
  EXPECT_GE(mix->components.capacity, 4u);
  // For k = 0 the fraction is 0, and a zero fraction is accepted.
  for (int k = 0; k < 6; ++k) ASSERT_EQ(vexo_mixture_add_component(mix, 100 + k, 0.1 * k), 0);
  EXPECT_EQ(mix->components.count, 6u);
  EXPECT_EQ(mix->components.data[5].material_id, 105);
  EXPECT_EQ(vexo_mixture_add_component(nullptr, 1, 1.0), -1);

  // The system keeps its own copy.
  SystemPtr sys(vexo_system_create());
  // The mixture is destroyed right after being added, and the system still reports all six
  // components.
  ASSERT_EQ(vexo_add_mixture(sys.get(), mix), 0);
  vexo_mixture_destroy(mix);
  EXPECT_EQ(vexo_mixture_component_count(sys.get(), 0), 6u);
  // Destroying a null mixture is accepted.
  vexo_mixture_destroy(nullptr);
}

}  // namespace
