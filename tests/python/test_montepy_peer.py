"""MontePy, an independent MCNP reader, and ours on the real decks of the corpus.

Two directions:

- reading: on every deck both accept, the cells, surfaces, materials and TR
  cards are the same (by number), and so are each cell's material, density,
  universe and fill;
- writing: every deck we load is written back, with and without surface
  deduplication, and MontePy reads what we wrote with the same cells,
  universes, materials and transformations.

Where the two readers part, the table below says why, deck by deck, and the
tests assert that difference and compare everything else.
"""
import ctypes
import dataclasses
import logging
import math
import re
import warnings
from typing import Callable, Optional

import montepy
import pytest
from montepy.exceptions import BrokenObjectLinkError, ParsingError, UnsupportedFeature

import vexopy
from vexopy import _vexo

from conftest import find_testdata

MCNP = find_testdata() / "mcnp"


# --- deck repairs ------------------------------------------------------------
# Each turns a deck one reader refuses into the deck its author meant, so the
# rest of it can still be compared.

def add_tr5(text):
    # Cell 1 carries TRCL=5 but the deck has no TR5 card. A translation
    # along x, placed before the first material card, keeps the model whole.
    return re.sub(r"^(m1 )", r"tr5 2 0 0\n\1", text, count=1, flags=re.MULTILINE | re.IGNORECASE)


def drop_ampersand_and_add_tr5(text):
    return add_tr5(text.replace("1000 SO 1" + " " * 72 + "& $ this is over", "1000 SO 1 $ this is over"))


def cut_after_data_block(text):
    # The blank line after the data block ends the deck; these decks carry a
    # note after it, which a code reading the deck ignores.
    blocks = re.split(r"\n[ \t]*\n", text)
    return "\n\n".join(blocks[:3]) + "\n"


@dataclasses.dataclass(frozen=True)
class Deck:
    # Start of our loader's error detail when it refuses the deck as it is.
    ours_refuses: Optional[str] = None
    # (exception type, text in its message) when MontePy refuses it.
    montepy_refuses: Optional[tuple] = None
    # A check, on MontePy's reading, of the reason we refuse the deck.
    montepy_sees: Optional[Callable] = None
    # Repair after which both readers take the deck and are compared.
    repair: Optional[Callable] = None
    # The written deck has no data card at all (no material, no TR card):
    # MontePy 1.1 fails on a data block of comment lines only ("The input
    # ended prematurely"), so one NPS card is added before it reads it.
    bare_data_block: bool = False
    # (exception type, text) MontePy raises on the deck we write, when the
    # original deck already has that fault.
    written_refused: Optional[tuple] = None


NO_TR5 = "Cell 1 (line 8): TRCL=5 references unknown transform"
TRAILING_NOTE = (ParsingError, "(MCNP Manual 6.2 Section 4.1.3)")
# MCNP starts a new card on a line with fewer than five leading blanks; the
# pymcnp LIKE BUT decks indent continuation lines by four. We read them as
# continuations (with a warning); MontePy takes each as a card and fails on
# the card it cuts short or on the one it starts.

DECKS = {
    # Read alike by both.
    "adapter_tinkertoy.mcnp": Deck(),
    "csg2csg_spheres.i": Deck(bare_data_block=True),
    "hfir_core_v4.mcnp": Deck(),
    "hoogenboom_martin_mc_performance.i": Deck(),
    "icsbep_heu-comp-inter-003_case-6.i": Deck(),
    "icsbep_heu-met-fast-001_case-1.i": Deck(),
    "icsbep_heu-met-fast-026_c-11.i": Deck(),
    "icsbep_leu-comp-therm-008_case-1.i": Deck(),
    "icsbep_mix-comp-therm-002_pnl-31.i": Deck(),
    "icsbep_u233-comp-therm-001_case-3.i": Deck(),
    "montepy_big_model.imcnp": Deck(),
    "montepy_complement_edge.imcnp": Deck(),
    "montepy_fusion_tokamak_tori.imcnp": Deck(),
    "montepy_paren_groups.imcnp": Deck(),
    "montepy_universe_data_block.imcnp": Deck(),
    "montepy_w17x17_full_height.imcnp": Deck(),
    # Cell 1 has TRCL=5 and no TR5 card exists, which MCNP rejects. MontePy
    # does not read TRCL on cells and so does not notice.
    "montepy_all_surfaces.imcnp": Deck(ours_refuses=NO_TR5, montepy_sees=lambda p: 5 not in p.transforms.numbers,
                                       repair=add_tr5),
    "montepy_crlf.imcnp": Deck(ours_refuses=NO_TR5, montepy_sees=lambda p: 5 not in p.transforms.numbers,
                               repair=add_tr5),
    "montepy_tabs.imcnp": Deck(ours_refuses=NO_TR5, montepy_sees=lambda p: 5 not in p.transforms.numbers,
                               repair=add_tr5),
    "montepy_unicode.imcnp": Deck(ours_refuses=NO_TR5, montepy_sees=lambda p: 5 not in p.transforms.numbers,
                                  repair=add_tr5),
    # Line 26 is "1000 SO 1", blanks to column 81, then "& $ this is over".
    # The & ends the data of the line, so the card continues with the next
    # line, "1005 RCC ..." (MCNP 6.2 and later read 128 columns). MontePy
    # continues a line only when it ends in " &" and reads SO 1 alone. The
    # deck has the TR5 fault above as well.
    "montepy_long_lines.imcnp": Deck(
        ours_refuses="Failed to convert surface 1000 (line 26): Surface 1000 (SO): coefficient 'RCC' is not a number",
        montepy_sees=lambda p: list(p.surfaces[1000].surface_constants) == [1.0],
        repair=drop_ampersand_and_add_tr5),
    # "fill= 0:1 0:1 0:0 1 0 1 (5)": a transformation on one lattice element,
    # which our lattices do not hold.
    "montepy_universe_lattice.imcnp": Deck(
        ours_refuses="Cell 2 (line 8): per-element lattice transformation after FILL entry 3 is not supported",
        montepy_sees=lambda p: p.cells[2].fill.multiple_universes and 5 in p.transforms.numbers),
    # Vertical input format: refused by both.
    "montepy_vertical_mode.imcnp": Deck(
        ours_refuses="mcnp_parse_file: vertical input format ('#' in columns 1-5) is not supported",
        montepy_refuses=(UnsupportedFeature, "Vertical Input")),
    # Cell 3 fills with universe 2, whose only cell (5) is commented out.
    # MontePy fails first on the note after the deck; without the note it
    # stops at the same missing universe.
    "pymcnp_lattice_fill_transform.inp": Deck(
        ours_refuses="Cell 3 (line 4): FILL names universe 2, which no cell belongs to",
        montepy_refuses=TRAILING_NOTE),
    # LIKE n BUT cards: MontePy 1.1 does not read them.
    "icsbep_pu-met-fast-003_case-103.i": Deck(montepy_refuses=(UnsupportedFeature, "like")),
    "pymcnp_hex_lattice_planes.inp": Deck(montepy_refuses=TRAILING_NOTE, repair=cut_after_data_block,
                                          bare_data_block=True),
    "pymcnp_hex_lattice_rhp.inp": Deck(montepy_refuses=TRAILING_NOTE, repair=cut_after_data_block,
                                       bare_data_block=True),
    # Four-blank continuations and LIKE BUT. Cell 5 uses material 1, which
    # has no M card (we make it empty and do not write it), so what we write
    # names a material it does not define, like the deck itself.
    # Line 5, "    fill=-2:2 ...", is taken as a card of its own.
    "pymcnp_nested_lattice_like_but.inp": Deck(montepy_refuses=(ParsingError, 'error parsing "fill"'),
                                               bare_data_block=True,
                                               written_refused=(BrokenObjectLinkError, "Material 1 is missing")),
    # Cell 2 ends after "fill=-3:3 -3:3 0:0": its 49 universes follow on
    # four-blank lines.
    "pymcnp_pwrlat_like_but.inp": Deck(montepy_refuses=(ParsingError, "The input ended prematurely")),
}


def test_the_table_covers_the_corpus():
    assert sorted(DECKS) == sorted(p.name for p in MCNP.iterdir())


# --- reading -----------------------------------------------------------------

def montepy_read(path):
    with warnings.catch_warnings():
        # Line-length and similar notes about the decks, not failures.
        warnings.simplefilter("ignore")
        return montepy.read_input(str(path))


@pytest.fixture(autouse=True)
def quiet_library():
    # The decks draw many warnings from our loader (lattice centring,
    # macrobodies kept whole); they are not under test here.
    logger = logging.getLogger("vexopy")
    level = logger.level
    logger.setLevel(logging.CRITICAL + 1)
    yield
    logger.setLevel(level)


def readable(name, tmp_path):
    """The deck both readers are compared on: the file itself or its repair."""
    deck = DECKS[name]
    if deck.repair is None:
        return MCNP / name
    # newline="" keeps CRLF decks as they are.
    with open(MCNP / name, encoding="utf-8", newline="") as f:
        text = f.read()
    fixed = deck.repair(text)
    assert fixed != text, "the repair of %s changed nothing" % name
    path = tmp_path / name
    with open(path, "w", encoding="utf-8", newline="") as f:
        f.write(fixed)
    return path


class _ModelHead(ctypes.Structure):
    # The first field of mcnp_model_t: the system it wraps.
    _fields_ = [("sys", ctypes.c_void_p)]


class _Transform(ctypes.Structure):
    # vexo_transform_t (vexo_transform.h).
    _fields_ = [("transform_id", ctypes.c_int32), ("data", ctypes.c_double * 12), ("cosines", ctypes.c_double * 12),
                ("value_count", ctypes.c_int32), ("degrees", ctypes.c_bool), ("from_inline", ctypes.c_int32)]


def tr_cards(path):
    """{number: (displacement, rotation rows or None)} of the TR cards our loader kept.

    The module has no call for transformations, so this asks the C interface
    for every number MCNP allows on a TR card (1 to 999) and keeps those not
    made for an inline TRCL or FILL.
    """
    lib = ctypes.CDLL(_vexo.__file__)
    lib.mcnp_load.restype = ctypes.POINTER(_ModelHead)
    lib.mcnp_load.argtypes = [ctypes.c_char_p]
    lib.mcnp_model_destroy.argtypes = [ctypes.POINTER(_ModelHead)]
    lib.vexo_get_transform.restype = ctypes.POINTER(_Transform)
    lib.vexo_get_transform.argtypes = [ctypes.c_void_p, ctypes.c_int32]
    model = lib.mcnp_load(str(path).encode())
    assert model, "the C interface could not load %s" % path
    try:
        cards = {}
        for number in range(1, 1000):
            tr = lib.vexo_get_transform(model.contents.sys, number)
            if not tr or tr.contents.from_inline:
                continue
            t = tr.contents
            rotation = list(t.data[3:12]) if t.value_count == 12 else None
            cards[number] = (list(t.data[:3]), rotation)
        return cards
    finally:
        lib.mcnp_model_destroy(model)


def montepy_tr_cards(problem):
    """MontePy's TR cards in the same form: rotations as cosines, by rows."""
    cards = {}
    for t in problem.transforms:
        rotation = None
        if len(t.rotation_matrix):
            values = [float(v) for v in t.rotation_matrix]
            if t.is_in_degrees:
                values = [math.cos(math.radians(v)) for v in values]
            rotation = values
        cards[t.number] = ([float(v) for v in t.displacement_vector], rotation)
    return cards


def assert_same_transforms(ours, theirs):
    assert sorted(ours) == sorted(theirs)
    for number, (d, r) in ours.items():
        their_d, their_r = theirs[number]
        assert d == pytest.approx(their_d, abs=1e-12), "TR%d" % number
        assert (r is None) == (their_r is None), "TR%d" % number
        if r is not None:
            # Cosines printed with few digits are re-orthonormalised on
            # reading; they move by less than 1e-3.
            assert r == pytest.approx(their_r, abs=1e-3), "TR%d" % number


def montepy_cells(problem):
    """{cell: (material, universe, filling universe or None)} as MontePy reads them."""
    cells = {}
    for c in problem.cells:
        fill = None
        if c.fill.universe is not None and not c.fill.multiple_universes:
            fill = c.fill.universe.number
        cells[c.number] = (c.material.number if c.material else 0, c.universe.number, fill)
    return cells


def our_cells(system):
    cells = {}
    for c in system.get_cells():
        fill = c["fill_universe"] or None
        # A lattice filled with an array of universes names none in its record.
        cells[c["cell_id"]] = (c["material_id"], c["universe_id"], fill)
    return cells


def assert_same_densities(system, problem):
    for c in system.get_cells():
        theirs = problem.cells[c["cell_id"]]
        if not c["material_id"]:
            continue
        if c["is_mass_density"]:
            assert not theirs.is_atom_dens and theirs.mass_density == pytest.approx(abs(c["density"]), rel=1e-12)
        else:
            assert theirs.is_atom_dens and theirs.atom_density == pytest.approx(abs(c["density"]), rel=1e-12)


def assert_same_model(system, problem, path):
    assert system.cell_count == len(problem.cells)
    assert system.surface_count == len(problem.surfaces)
    assert system.material_count() == len(problem.materials)
    assert sorted(system.get_surface_ids()) == sorted(problem.surfaces.numbers)
    assert sorted(system.material_get_id(i) for i in range(system.material_count())) == \
        sorted(problem.materials.numbers)
    assert our_cells(system) == montepy_cells(problem)
    assert_same_densities(system, problem)
    assert system.universe_count == len(problem.universes)
    assert_same_transforms(tr_cards(path), montepy_tr_cards(problem))


BOTH_READ = [n for n, d in DECKS.items() if d.repair or not (d.ours_refuses or d.montepy_refuses)]


@pytest.mark.parametrize("name", BOTH_READ)
def test_both_readers_see_the_same_model(name, tmp_path):
    path = readable(name, tmp_path)
    assert_same_model(vexopy.load_mcnp(path), montepy_read(path), path)


REFUSED = [n for n, d in DECKS.items() if d.ours_refuses or d.montepy_refuses]


@pytest.mark.parametrize("name", REFUSED)
def test_refusals_are_the_ones_expected(name):
    deck, path = DECKS[name], MCNP / name
    if deck.ours_refuses:
        with pytest.raises(IOError) as ours:
            vexopy.load_mcnp(path)
        assert str(ours.value).startswith("Failed to load %s: %s" % (path, deck.ours_refuses))
    else:
        vexopy.load_mcnp(path)
    if deck.montepy_refuses:
        kind, text = deck.montepy_refuses
        with pytest.raises(kind) as theirs:
            montepy_read(path)
        assert text in str(theirs.value)
    else:
        problem = montepy_read(path)
        assert deck.montepy_sees(problem), "MontePy's reading does not show why we refuse %s" % name


def test_montepy_finds_the_missing_universe_we_report(tmp_path):
    # pymcnp_lattice_fill_transform.inp without its trailing note: MontePy
    # then fails where we do, on FILL=2 of cell 3.
    path = tmp_path / "fill_transform.inp"
    path.write_text(cut_after_data_block((MCNP / "pymcnp_lattice_fill_transform.inp").read_text()))
    with pytest.raises(KeyError, match="number 2 not found"):
        montepy_read(path)


# --- writing -----------------------------------------------------------------

WE_LOAD = [n for n, d in DECKS.items() if d.repair or not d.ours_refuses]


@pytest.mark.parametrize("deduplicate", [True, False], ids=["dedup", "no-dedup"])
@pytest.mark.parametrize("name", WE_LOAD)
def test_montepy_reads_what_we_write(name, deduplicate, tmp_path):
    deck = DECKS[name]
    source = MCNP / name if not deck.ours_refuses else readable(name, tmp_path)
    system = vexopy.load_mcnp(source)
    out = tmp_path / "written.i"
    system.export_mcnp(out, deduplicate=deduplicate)
    if deck.bare_data_block:
        with pytest.raises(ParsingError, match="The input ended prematurely"):
            montepy_read(out)
        with open(out, "a") as f:
            f.write("NPS 1\n")
    if deck.written_refused:
        kind, text = deck.written_refused
        with pytest.raises(kind, match=re.escape(text)):
            montepy_read(out)
        return
    problem = montepy_read(out)

    assert our_cells(system) == montepy_cells(problem)
    assert_same_densities(system, problem)
    universes = {0} | {c["universe_id"] for c in system.get_cells()}
    assert sorted(universes) == sorted(problem.universes.numbers)
    materials = [system.material_get_id(i) for i in range(system.material_count())]
    assert sorted(materials) == sorted(problem.materials.numbers)
    # Writing names every surface (new numbers for copies moved by LIKE BUT
    # TRCL); without deduplication each gets its card, with it equal
    # surfaces share one.
    if deduplicate:
        assert len(problem.surfaces) <= system.surface_count
    else:
        assert len(problem.surfaces) == system.surface_count
    # TR cards the deck had come back with their values.
    theirs = montepy_tr_cards(problem)
    for number, card in tr_cards(source).items():
        assert_same_transforms({number: card}, {number: theirs.get(number, ([], None))})
