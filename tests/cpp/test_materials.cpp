// Element table, standalone materials and mixtures, and the material
// families of a system.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "vexo_materials.h"

namespace {

// ---------------------------------------------------------------------------
// Element table

TEST(ElementTable, ShapeAndCounts) {
  ASSERT_EQ(g_elements_count, 119u);
  // Entry 0 is an all-zero placeholder.
  EXPECT_EQ(g_elements[0].atomic_number, 0);
  EXPECT_EQ(g_elements[0].isotopes, nullptr);
  EXPECT_EQ(g_elements[0].isotope_count, 0u);

  size_t rows = 0;
  std::vector<std::string> without_natural;
  for (size_t z = 1; z < g_elements_count; ++z) {
    const vexo_element_t& e = g_elements[z];
    SCOPED_TRACE(testing::Message() << "Z=" << z << ' ' << e.symbol);
    EXPECT_EQ(e.atomic_number, (int)z);
    EXPECT_GT(std::strlen(e.symbol), 0u);
    EXPECT_GT(std::strlen(e.name), 0u);
    EXPECT_GT(e.standard_atomic_weight, 0.0);
    ASSERT_GT(e.isotope_count, 0u);
    rows += e.isotope_count;
    double sum = 0.0;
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
      EXPECT_NEAR(mean / sum, e.standard_atomic_weight, 0.02);
    }
  }
  EXPECT_EQ(rows, 328u);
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
    const vexo_element_t& e = g_elements[r.z];
    EXPECT_EQ(e.atomic_number, r.z);
    EXPECT_STREQ(e.symbol, r.symbol);
    EXPECT_STREQ(e.name, r.name);
    EXPECT_EQ(e.standard_atomic_weight, r.weight);
    ASSERT_EQ(e.isotope_count, r.isotopes.size());
    for (size_t i = 0; i < r.isotopes.size(); ++i) {
      EXPECT_EQ(e.isotopes[i].mass_number, r.isotopes[i].a);
      EXPECT_EQ(e.isotopes[i].abundance, r.isotopes[i].abundance);
      if (r.isotopes[i].mass != 0) EXPECT_EQ(e.isotopes[i].atomic_mass, r.isotopes[i].mass);
    }
  }
}

}  // namespace
