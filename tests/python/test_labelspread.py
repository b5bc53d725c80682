"""The Python module against the programs built from the same code."""
import os
import re
import struct
import subprocess
import sys
import textwrap
import threading
import zlib

import numpy as np
import pytest

import labelspread

LABELSPREAD_BIN = os.environ.get("LABELSPREAD_BIN", "labelspread")
SEGPYRAMID_BIN = os.environ.get("SEGPYRAMID_BIN", "segpyramid")
SOURCE_DIR = os.environ.get("LABELSPREAD_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "..", ".."))

# Stroke colours in raster order of their first pixel, and the marker value
# standing for each (ordered by value like the colours).
COLOURS = np.array([[200, 0, 0], [0, 150, 0], [0, 0, 255]], np.uint8)
MARKERS = np.array([2, 5, 9])


def read_pnm(path):
    with open(path, "rb") as f:
        data = f.read()
    fields = re.match(rb"(P[56])\s+(\d+)\s+(\d+)\s+(\d+)\s", data)
    magic, w, h = fields.group(1), int(fields.group(2)), int(fields.group(3))
    layers = 3 if magic == b"P6" else 1
    pixels = np.frombuffer(data[fields.end():], np.uint8, w * h * layers)
    return pixels.reshape(h, w, 3) if layers == 3 else pixels.reshape(h, w)


def write_pnm(path, image):
    magic = b"P6" if image.ndim == 3 else b"P5"
    with open(path, "wb") as f:
        f.write(magic + b"\n%d %d\n255\n" % (image.shape[1], image.shape[0]))
        f.write(np.ascontiguousarray(image, np.uint8).tobytes())


def write_png(path, rgba):
    """An 8-bit RGBA PNG file."""
    h, w = rgba.shape[:2]
    raw = b"".join(b"\x00" + np.ascontiguousarray(rgba[y], np.uint8).tobytes() for y in range(h))

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, 8, 6, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(raw)) + chunk(b"IEND", b""))


def scene(grey=False, h=40, w=48):
    """Three noisy vertical bands with a slanted border, one stroke in each:
    the image, the strokes as a colour picture and as markers."""
    rng = np.random.default_rng(7)
    y, x = np.mgrid[0:h, 0:w]
    band = np.where(x < w // 3 + y // 8, 0, np.where(x < 2 * w // 3, 1, 2))
    base = np.array([[190, 60, 50], [60, 170, 70], [40, 70, 200]])
    image = np.clip(base[band] + rng.integers(-12, 13, (h, w, 3)), 0, 255).astype(np.uint8)
    if grey:
        image = image.mean(axis=2).astype(np.uint8)
    markers = np.zeros((h, w), np.int32)
    for k, column in enumerate((4, w // 2, w - 5)):
        markers[10:h - 10, column] = MARKERS[k]
    picture = np.full((h, w, 3), 255, np.uint8)
    for k, value in enumerate(MARKERS):
        picture[markers == value] = COLOURS[k]
    return image, picture, markers


def program_supports(option):
    help_text = subprocess.run([LABELSPREAD_BIN, "--help"], capture_output=True, text=True).stdout
    return option in help_text


def soft_picture(soft, colours):
    """The soft labelling painted as _dense_soft.ppm paints it: label colours
    weighted by the memberships, summed in label order in float32, then
    truncated to bytes."""
    r = np.zeros(soft.shape[1:] + (3,), np.float32)
    for k in range(soft.shape[0]):
        r = r + colours[k].astype(np.float32) * soft[k][:, :, None]
    return np.where(r > 0, np.minimum(r, 255), 0).astype(np.uint8)


def run_program(tmp_path, args, soft=False, quality=False):
    options = (["--soft"] if soft else []) + (["--quality"] if quality else [])
    result = subprocess.run([LABELSPREAD_BIN, *options, *args, str(tmp_path) + "/"], cwd=tmp_path,
                            capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    return tmp_path / "KestrumResults"


@pytest.mark.parametrize("grey,segmentations,quality", [(False, 0, False), (False, 2, False), (True, 1, False),
                                                        (False, 2, True), (True, 0, True)])
def test_same_numbers_as_the_program(tmp_path, grey, segmentations, quality):
    image, picture, _ = scene(grey)
    write_pnm(tmp_path / "pic.ppm", image)
    write_pnm(tmp_path / "marks.ppm", picture)
    segs = []
    if segmentations:
        subprocess.run([SEGPYRAMID_BIN, "pic.ppm", str(segmentations)], cwd=tmp_path, check=True,
                       capture_output=True)
        segs = labelspread.segpyramid(image, segmentations)
        assert len(segs) == segmentations
        for i, ids in enumerate(segs):
            # The same partition as the painted file: one colour per segment.
            painted = read_pnm(tmp_path / f"pic_seg{i}.ppm")
            codes = painted[..., 0].astype(np.int64) << 16 | painted[..., 1].astype(np.int64) << 8 | painted[..., 2]
            pairs = np.unique(np.stack([ids.ravel(), codes.ravel()]), axis=1)
            assert ids.dtype == np.int32 and ids.shape == image.shape[:2]
            assert pairs.shape[1] == len(np.unique(ids)) == len(np.unique(codes))
    with_soft = program_supports("--soft")
    out = run_program(tmp_path, ["pic.ppm", str(segmentations), "marks.ppm", "0", "0.3", "0"], soft=with_soft,
                      quality=quality)

    soft, hard = labelspread.spread(image, picture, segs, alpha=0.3, quality=quality)
    assert soft.dtype == np.float32 and soft.shape == (3,) + image.shape[:2]
    assert hard.dtype == np.int32 and hard.shape == image.shape[:2]
    assert np.array_equal(COLOURS[hard - 1], read_pnm(out / "pic_dense.ppm"))
    if with_soft:
        expected = np.load(out / "pic_dense_soft.npy")
        assert np.array_equal(soft.view(np.uint32), expected.view(np.uint32))
    assert np.array_equal(soft_picture(soft, COLOURS), read_pnm(out / "pic_dense_soft.ppm"))
    # Not a trivial result: more than one label wins somewhere.
    assert len(np.unique(hard)) >= 2

    # Segmentations handed over as the painted pictures give the same result.
    if segmentations:
        pictures = [read_pnm(tmp_path / f"pic_seg{i}.ppm") for i in range(segmentations)]
        soft2, hard2 = labelspread.spread(image, picture, pictures, alpha=0.3, quality=quality)
        assert np.array_equal(soft2.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard2, hard)


def test_markers_and_colour_picture_agree():
    image, picture, markers = scene()
    segs = labelspread.segpyramid(image, 2)
    soft_p, hard_p = labelspread.spread(image, picture, segs)
    soft_m, hard_m = labelspread.spread(image, markers, segs)
    assert np.array_equal(soft_m.view(np.uint32), soft_p.view(np.uint32))
    # Colour pictures number their labels 1, 2, ...; markers keep their values.
    assert np.array_equal(hard_m, MARKERS[hard_p - 1])
    # Any integer type, and segment ids of any values and order, read alike.
    shuffled = [np.where(s % 2 == 0, 1000 - s, s * 7 + 100000).astype(np.int64) for s in segs]
    soft_u, hard_u = labelspread.spread(image, markers.astype(np.uint16), shuffled)
    assert np.array_equal(soft_u.view(np.uint32), soft_m.view(np.uint32)) and np.array_equal(hard_u, hard_m)


def test_markers_are_numbered_by_value():
    image, _, markers = scene()
    swapped = np.where(markers == 2, 9, np.where(markers == 9, 2, markers))
    soft, hard = labelspread.spread(image, swapped)
    # Layer 0 is marker 2, whose stroke is now the rightmost one.
    assert soft[0, 20, -5] > soft[1, 20, -5] and soft[0, 20, -5] > soft[2, 20, -5]
    assert hard[20, -5] == 2 and hard[20, 4] == 9 and hard[20, 24] == 5


def test_track_labels_as_the_program_reads_them(tmp_path):
    image, _, _ = scene()
    h, w = image.shape[:2]
    # Label 3 on the left, label 1 on the right at frame 2; other frames
    # elsewhere; one point of frame 2 outside the image.
    tracks = [(3, [(5.5, 12.2, 1), (5.7, 12.9, 2)]), (1, [(40.2, 30.0, 2), (41.0, 30.0, 3)]),
              (3, [(6.0, 25.0, 2)]), (1, [(44.0, 35.0, 0)]), (1, [(float(w) + 3, 5.0, 2)])]
    lines = ["1", str(len(tracks))]
    for label, points in tracks:
        lines.append(f"{label} {len(points)}")
        lines += [f"{x} {y} {f}" for x, y, f in points]
    (tmp_path / "tracks.dat").write_text("\n".join(lines) + "\n")
    write_pnm(tmp_path / "pic.ppm", image)

    with pytest.warns(UserWarning, match="outside"):
        picture = labelspread.track_labels(tmp_path / "tracks.dat", 2, image.shape)
    out = run_program(tmp_path, ["pic.ppm", "0", str(tmp_path / "tracks.dat"), "2", "0.3", "0"])
    assert picture.dtype == np.uint8 and picture.shape == (h, w, 3)
    assert np.array_equal(picture, read_pnm(out / "pic_initialLabels.ppm"))
    assert (picture != 255).any(axis=2).sum() == 3

    _, hard = labelspread.spread(image, picture)
    colours = [picture[12, 5], picture[30, 40]]  # raster order of first pixel
    assert np.array_equal(np.array(colours)[hard - 1], read_pnm(out / "pic_dense.ppm"))


@pytest.mark.parametrize("quality", [False, True])
def test_run_on_files_writes_the_programs_bytes_and_reports_progress(tmp_path, quality):
    """_studio.run_labelspread hands the run's steps a record: the same files,
    byte for byte, as the program with the options it stands for, and the
    program's progress lines, each passed to the callable as it comes."""
    image, picture, _ = scene()
    for folder in ("program", "module"):
        (tmp_path / folder).mkdir()
        write_pnm(tmp_path / folder / "pic.ppm", image)
        write_pnm(tmp_path / folder / "marks.ppm", picture)
    options = ["--format", "png", "--index", "--soft"] + (["--quality"] if quality else [])
    program = subprocess.run([LABELSPREAD_BIN, *options, "--", str(tmp_path / "program" / "pic.ppm"), "0",
                              "marks.ppm", "0", "0.3", "0"], capture_output=True, text=True)
    assert program.returncode == 0, program.stdout + program.stderr
    lines = []
    text = labelspread._studio.run_labelspread(str(tmp_path / "module" / "pic.ppm"), "marks.ppm", 0, quality, True,
                                               progress=lines.append)
    written = sorted(os.listdir(tmp_path / "program" / "KestrumResults"))
    assert written == sorted(os.listdir(tmp_path / "module" / "KestrumResults"))
    assert "pic_dense_index.png" in written and "pic_dense_soft.npy" in written
    for name in written:
        assert (tmp_path / "program" / "KestrumResults" / name).read_bytes() == \
            (tmp_path / "module" / "KestrumResults" / name).read_bytes(), name

    def comparable(out):  # the processor time differs from run to run
        return re.sub(r"(total time: +)\S+", r"\1T", out.replace(str(tmp_path / "program"), "DIR")
                      .replace(str(tmp_path / "module"), "DIR"))
    assert comparable(text) == comparable(program.stdout)
    assert "".join(line + "\n" for line in lines) == text


def test_run_on_files_takes_picture_options_by_their_record_names(tmp_path):
    """options= sets choices by the names of picture_options(), the list the
    completion record writes: OUTPUT 2 by name gives the program's overlay;
    a name that is no picture option, or a value it does not take, is
    refused before anything is written."""
    names = [name for name, _ in labelspread._studio.picture_options()]
    assert {"alpha", "output", "format", "quality", "classes"} <= set(names)
    image, picture, _ = scene()
    for folder in ("program", "module"):
        (tmp_path / folder).mkdir()
        write_pnm(tmp_path / folder / "pic.ppm", image)
        write_pnm(tmp_path / folder / "marks.ppm", picture)
    program = subprocess.run([LABELSPREAD_BIN, "--format", "png", "--index", "--",
                              str(tmp_path / "program" / "pic.ppm"), "0", "marks.ppm", "0", "0.3", "2"],
                             capture_output=True, text=True)
    assert program.returncode == 0, program.stdout + program.stderr
    labelspread._studio.run_labelspread(str(tmp_path / "module" / "pic.ppm"), "marks.ppm", 0, False, False,
                                        options={"output": "2"})
    out = tmp_path / "module" / "KestrumResults"
    assert (out / "pic_denseOUT.png").read_bytes() == \
        (tmp_path / "program" / "KestrumResults" / "pic_denseOUT.png").read_bytes()
    for options in ({"overlay": "1"}, {"output": "many"}):
        with pytest.raises(ValueError, match="no picture option"):
            labelspread._studio.run_labelspread(str(tmp_path / "module" / "pic.ppm"), "marks.ppm", 0, False, False,
                                                output_dir=str(tmp_path / "bad"), options=options)
    assert not (tmp_path / "bad").exists()


def test_studio_reads_class_tables_with_the_programs_reader(tmp_path):
    """_studio.read_class_table is labelspread --classes's reader: rows in
    the file's order with their line, a byte-order mark and comments
    skipped, [] for a table without a class, the program's message."""
    table = tmp_path / "classes.txt"
    table.write_bytes(b"\xef\xbb\xbf# classes\n5 road #0000ff\n\n0 sky 200 0 0\n")
    assert labelspread._studio.read_class_table(str(table)) == [
        (5, b"road", (0, 0, 255), "line 2"), (0, b"sky", (200, 0, 0), "line 4")]
    table.write_text("# nothing yet\n")
    assert labelspread._studio.read_class_table(str(table)) == []
    for text, message in (("0 sky 200 0\n", "line 1: \"0 ...\" is not INDEX NAME"),
                          ("0 sky 1 2 3\n0 road 4 5 6\n", "line 2: index 0 is given twice")):
        table.write_text(text)
        with pytest.raises(ValueError, match="class table .*classes.txt, " + re.escape(message)):
            labelspread._studio.read_class_table(str(table))
    with pytest.raises(ValueError, match="cannot open class table"):
        labelspread._studio.read_class_table(str(tmp_path / "absent.txt"))


def test_spread_progress_callable():
    image, _, markers = scene()
    lines = []
    expected = labelspread.spread(image, markers)[0]
    soft = labelspread.spread(image, markers, progress=lines.append)[0]
    assert np.array_equal(soft.view(np.uint32), expected.view(np.uint32))
    assert lines == [f"resolution level: {il} / 3" for il in range(4)]
    lines.clear()
    labelspread.spread(image, markers, quality=True, progress=lines.append)
    assert len(lines) == 1 and re.fullmatch(r"quality mode: \d+ iterations, colour model weight \S+", lines[0])

    # A callable that raises is called no more, and its exception is raised
    # once the computation is over.
    calls = []

    def failing(line):
        calls.append(line)
        raise KeyError("stop")
    with pytest.raises(KeyError, match="stop"):
        labelspread.spread(image, markers, progress=failing)
    assert len(calls) == 1
    with pytest.raises(TypeError, match="progress"):
        labelspread.spread(image, markers, progress="not callable")


def test_concurrent_calls_give_the_same_result():
    image, _, markers = scene()
    segs = labelspread.segpyramid(image, 2)
    expected = labelspread.spread(image, markers, segs)[0]
    results = [None] * 4

    def work(i):
        results[i] = labelspread.spread(image, markers, segs)[0]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for r in results:
        assert np.array_equal(r.view(np.uint32), expected.view(np.uint32))


def bad_track_file(tmp_path):
    path = tmp_path / "bad.dat"
    path.write_text("1 1\n0 2\n1.0 2.0 0\n3.0 x 1\n")
    return path


ERROR_CASES = [
    # (call, exception, message pattern)
    (lambda img, mk, tmp: labelspread.spread(img.astype(np.int32), mk), TypeError, "image must be a uint8"),
    (lambda img, mk, tmp: labelspread.spread(img.astype(np.float32), mk), ValueError, "from 0 to 1"),
    (lambda img, mk, tmp: labelspread.spread(img[:, :, :2], mk), ValueError, r"H x W x 3.*\(40, 48, 2\)"),
    (lambda img, mk, tmp: labelspread.spread(img[:0], mk[:0]), ValueError, "no pixel"),
    (lambda img, mk, tmp: labelspread.spread(img, mk[:, :10]), ValueError,
     r"labels has shape \(40, 10\), the input image \(40, 48\)"),
    (lambda img, mk, tmp: labelspread.spread(img, mk.astype(float)), TypeError, "integers"),
    # A side beyond INT_MAX (a broadcast view holds it without memory) is
    # not taken for the image's side it wraps to.
    (lambda img, mk, tmp: labelspread.spread(img, np.broadcast_to(np.int32(0), (40, 2**32 + 48))), ValueError,
     r"labels has shape \(40, 4294967344\), larger than the input image's \(40, 48\)"),
    (lambda img, mk, tmp: labelspread.stroke_labels(np.broadcast_to(np.int32(1), (70000, 70000))), ValueError,
     r"labels of shape \(70000, 70000\) has more pixels than 2147483647"),
    (lambda img, mk, tmp: labelspread.stroke_labels(np.zeros((0, 5), np.int32)), ValueError, "labels has no pixel"),
    (lambda img, mk, tmp: labelspread.spread(img, np.zeros_like(mk)), ValueError, "no label"),
    (lambda img, mk, tmp: labelspread.spread(img, np.full(img.shape, 255, np.uint8)), ValueError, "no label"),
    (lambda img, mk, tmp: labelspread.spread(img, mk - 1), ValueError, "a marker is -1"),
    (lambda img, mk, tmp: labelspread.spread(img, mk.astype(np.int64) << 40), ValueError, "int32"),
    # A uint64 marker beyond int64 is named as given, not wrapped.
    (lambda img, mk, tmp: labelspread.spread(img, np.where(mk > 0, np.uint64(2**63), np.uint64(0))), ValueError,
     "a marker is 9223372036854775808, above the int32 range"),
    (lambda img, mk, tmp: labelspread.spread(img, img.astype(np.int32)), TypeError, "uint8"),
    (lambda img, mk, tmp: labelspread.spread(img, None), TypeError, "labels must be an array"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, alpha=1.0), ValueError, "at least 0 and below 1"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, alpha=float("nan")), ValueError, "at least 0 and below 1"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, mk), TypeError, "list of arrays"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, [mk.T]), ValueError, r"segmentations\[0\] has shape \(48, 40\)"),
    # More than 256 labels are refused before any per-label work, with the
    # program's message.
    (lambda img, mk, tmp: labelspread.spread(img, np.arange(img.shape[0] * img.shape[1]).reshape(img.shape[:2]) % 1000),
     ValueError, "labels hold 999 distinct marker values, each one a label: at most 256 labels are supported"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, classes=[(1, "a", (1, 2, 3))]), TypeError, "markers"),
    (lambda img, mk, tmp: labelspread.spread(img, np.full(img.shape, 255, np.uint8), classes=[(1, "a", (1, 2))]),
     TypeError, r"classes\[0\] colour"),
    (lambda img, mk, tmp: labelspread.spread(img, np.full(img.shape, 255, np.uint8), classes=["1 a #0000FF", "1 b 1 2 3"]),
     ValueError, r"classes, classes\[1\]: index 1 is given twice"),
    (lambda img, mk, tmp: labelspread.spread(img, np.zeros(img.shape[:2] + (4,), np.uint8)), ValueError, "no label"),
    (lambda img, mk, tmp: labelspread.spread(img, mk, [mk, mk.astype(np.float32)]), TypeError,
     r"segmentations\[1\]"),
    # The studio's live labeller checks its arrays as spread does: a cast
    # would make a float image 0/1 bytes and wrap markers of 256 or -1.
    (lambda img, mk, tmp: labelspread._studio.LiveQuality(img / 255.0, []), TypeError,
     "image must be a uint8 array, got float64"),
    (lambda img, mk, tmp: labelspread._studio.LiveQuality(img, [img[:10]]), ValueError,
     r"segmentation has shape \(10, 48\), the input image \(40, 48\)"),
    (lambda img, mk, tmp: labelspread._studio.LiveQuality(img, []).label(mk.astype(np.int32) + 255), TypeError,
     "markers must be a uint8 array, got int32"),
    (lambda img, mk, tmp: labelspread._studio.LiveQuality(img, []).label(mk[:, :10].astype(np.uint8)), ValueError,
     r"markers has shape \(40, 10\), the input image \(40, 48\)"),
    (lambda img, mk, tmp: labelspread.segpyramid(img, 0), ValueError, "from 1 to 100, got 0"),
    (lambda img, mk, tmp: labelspread.segpyramid(img, 2, finest=0), ValueError, "from 1 to 1000000"),
    (lambda img, mk, tmp: labelspread.track_labels(tmp / "none.dat", 0, (4, 4)), FileNotFoundError, "none.dat"),
    (lambda img, mk, tmp: labelspread.track_labels(bad_track_file(tmp), 0, (4, 4)), ValueError, "bad.dat"),
    (lambda img, mk, tmp: labelspread.track_labels(tmp / "none.dat", -1, (4, 4)), ValueError, "positive"),
    (lambda img, mk, tmp: labelspread.track_labels(tmp / "none.dat", 0, (0, 4)), ValueError, "at least one"),
    (lambda img, mk, tmp: labelspread.track_labels(tmp / "none.dat", 0, (2**62, 2**62)), ValueError, "at most"),
    (lambda img, mk, tmp: labelspread.track_labels(tmp / "none.dat", 0, (4.0, 4)), TypeError, "whole numbers"),
]


@pytest.mark.parametrize("case", range(len(ERROR_CASES)))
def test_bad_arguments_raise(tmp_path, case):
    call, exception, pattern = ERROR_CASES[case]
    image, _, markers = scene()
    with pytest.raises(exception, match=pattern):
        call(image, markers, tmp_path)


def test_more_labels_than_memory_allows():
    # 256 labels on a large image: their planes would take more memory than
    # this machine has (256 planes of 8000 x 8000 floats, four times over:
    # 262 GB); refused before they are allocated.
    side = 8000
    image = np.zeros((side, side), np.uint8)
    markers = np.zeros((side, side), np.uint8)
    markers[0, :256] = np.arange(256)
    markers[1, 0] = 255
    with pytest.raises(ValueError, match="more than this machine has"):
        labelspread.spread(image, markers)


def test_out_of_memory_while_converting_is_memory_error():
    # 20000 x 20000 arrays under a 4 GiB address limit: converting them runs
    # out of memory, which is MemoryError as in segpyramid().
    script = textwrap.dedent("""
        import resource, numpy as np, labelspread
        side = 20000
        image = np.zeros((side, side), np.uint8)
        markers = np.zeros((side, side), np.int32)
        markers[5, 5] = 1
        resource.setrlimit(resource.RLIMIT_AS, (4 << 30, 4 << 30))
        try:
            labelspread.spread(image, markers)
        except MemoryError:
            print("MemoryError")
        except Exception as e:
            print(type(e).__name__, e)
    """)
    result = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=300)
    assert result.stdout.strip() == "MemoryError", result.stdout + result.stderr


def strokes_with_alpha(h, w):
    """Strokes on a transparent layer: white and blue at full alpha, an
    antialiased edge at half alpha beside the blue one."""
    rgba = np.zeros((h, w, 4), np.uint8)
    rgba[10:h - 10, 4] = (255, 255, 255, 255)
    rgba[10:h - 10, w - 5] = (0, 0, 255, 255)
    rgba[10:h - 10, w - 6] = (0, 0, 255, 128)
    rgba[10:h - 10, w // 2] = (0, 150, 0, 255)
    return rgba


def test_alpha_rule_as_the_program(tmp_path):
    """An RGBA label picture gives the labels the program gives the same PNG."""
    if not program_supports("--soft"):
        pytest.skip("labelspread without --soft")
    image, _, _ = scene()
    rgba = strokes_with_alpha(*image.shape[:2])
    write_pnm(tmp_path / "pic.ppm", image)
    write_png(tmp_path / "strokes.png", rgba)
    out = run_program(tmp_path, ["pic.ppm", "0", "strokes.png", "0", "0.3", "0"], soft=True)
    soft, hard = labelspread.spread(image, rgba)
    assert soft.shape[0] == 3  # white, green, blue: the half-transparent edge is no label
    assert np.array_equal(soft.view(np.uint32), np.load(out / "pic_dense_soft.npy").view(np.uint32))
    assert hard[20, 4] == 1 and hard[20, -5] == 3


def test_classes_as_the_program(tmp_path):
    """classes= numbers the labels as --classes does: the same planes, one
    per class index, those without strokes all 0; hard holds class indices."""
    if not program_supports("--classes"):
        pytest.skip("labelspread without --classes")
    image, picture, _ = scene()
    picture[12, 4] = (205, 10, 5)   # near class 4's colour: snapped to it
    picture[13, 4] = (100, 75, 0)   # red and green blended, where strokes touch: left out, with a warning
    classes = [(4, "red", (200, 0, 0)), (2, "green", "#009600"), (7, "blue", (0, 0, 255)), (9, "unused", (9, 9, 9))]
    (tmp_path / "classes.txt").write_text("".join(
        f"{i} {n} {c if isinstance(c, str) else ' '.join(map(str, c))}\n" for i, n, c in classes))
    write_pnm(tmp_path / "pic.ppm", image)
    write_pnm(tmp_path / "marks.ppm", picture)
    result = subprocess.run([LABELSPREAD_BIN, "--soft", "--classes", "classes.txt", "pic.ppm", "0", "marks.ppm"],
                            cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "1 of " in result.stderr
    with pytest.warns(UserWarning, match="1 of .* stroke pixels"):
        soft, hard = labelspread.spread(image, picture, classes=classes)
    assert soft.shape == (10,) + image.shape[:2]
    expected = np.load(tmp_path / "KestrumResults" / "pic_dense_soft.npy")
    assert np.array_equal(soft.view(np.uint32), expected.view(np.uint32))
    assert not soft[[0, 1, 3, 5, 6, 8, 9]].any()
    assert set(np.unique(hard)) == {2, 4, 7}
    assert hard[20, 4] == 4 and hard[20, 24] == 2 and hard[20, -5] == 7


def test_paths_and_pil_images_give_the_numpy_results(tmp_path):
    """Files and PIL images are read as the program reads them: the same
    arrays as the numpy image and the RGBA picture (alpha rule kept)."""
    Image = pytest.importorskip("PIL.Image")
    image, _, _ = scene()
    rgba = strokes_with_alpha(*image.shape[:2])
    write_pnm(tmp_path / "pic.ppm", image)
    write_png(tmp_path / "strokes.png", rgba)
    soft, hard = labelspread.spread(image, rgba)
    for pic, strokes in ((tmp_path / "pic.ppm", str(tmp_path / "strokes.png")),
                         (Image.open(tmp_path / "pic.ppm"), Image.open(tmp_path / "strokes.png")),
                         (Image.fromarray(image), Image.fromarray(rgba))):
        soft2, hard2 = labelspread.spread(pic, strokes)
        assert np.array_equal(soft2.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard2, hard)
    with pytest.raises(FileNotFoundError):
        labelspread.spread(tmp_path / "missing.png", rgba)
    with pytest.raises(TypeError, match="mode I"):
        labelspread.spread(image, Image.fromarray(np.zeros(image.shape[:2], np.int32)))


def test_black_background_warns():
    """A transparent layer turned black by convert("RGB") would be a label
    covering most of the image: a warning says why."""
    image, picture, _ = scene()
    picture[(picture == 255).all(axis=2)] = 0
    with pytest.warns(UserWarning, match="is the background black[?] strokes go on white or on a transparent layer"):
        labelspread.spread(image, picture)


def test_numbering_of_markers_as_documented():
    image, _, markers = scene()
    soft, hard = labelspread.spread(image, markers)
    values = np.unique(markers[markers > 0])
    assert np.array_equal(hard, values[soft.argmax(0)])


def painted_strokes(h, w):
    """The scene's strokes three pixels wide, drawn at four times the size
    and scaled down by averaging: each edge pixel a blend with white."""
    big = np.full((4 * h, 4 * w, 3), 255.0)
    for k, column in enumerate((4, w // 2, w - 5)):
        big[40:4 * h - 40, 4 * column - 5:4 * column + 7] = COLOURS[k]
    return np.rint(big.reshape(h, 4, w, 4, 3).mean(axis=(1, 3))).astype(np.uint8)


def test_antialiased_strokes_and_stroke_labels():
    """antialiased=True gives one label per stroke colour, and so does no
    option on such a picture (exact_colours=True keeps every colour a
    label); stroke_labels gives the markers of the same labels, for spread
    and the studio."""
    image, _, _ = scene()
    painted = painted_strokes(*image.shape[:2])
    assert labelspread.spread(image, painted, exact_colours=True)[0].shape[0] > 3
    soft, hard = labelspread.spread(image, painted, antialiased=True)
    assert soft.shape[0] == 3
    soft0, hard0 = labelspread.spread(image, painted)
    assert np.array_equal(soft0.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard0, hard)
    with pytest.raises(ValueError, match="give one of them"):
        labelspread.spread(image, painted, antialiased=True, exact_colours=True)
    markers, colours = labelspread.stroke_labels(painted, antialiased=True)
    assert colours == [tuple(c) for c in COLOURS.tolist()]
    soft2, hard2 = labelspread.spread(image, markers)
    assert np.array_equal(soft2.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard2, hard)


def test_jpeg_strokes_by_the_programs_rule(tmp_path):
    """A JPEG stroke picture, as a file or as a PIL image opened from it,
    is read by the lossy reading, as labelspread reads it: one label per
    stroke colour."""
    Image = pytest.importorskip("PIL.Image")
    image, _, _ = scene()
    Image.fromarray(painted_strokes(*image.shape[:2])).save(tmp_path / "strokes.jpg", quality=85)
    markers, colours = labelspread.stroke_labels(str(tmp_path / "strokes.jpg"))
    nearest = [int(np.argmin(((COLOURS.astype(int) - c) ** 2).sum(1))) for c in colours]
    assert nearest == [0, 1, 2]
    with Image.open(tmp_path / "strokes.jpg") as pil:
        markers2, colours2 = labelspread.stroke_labels(pil)
        soft, hard = labelspread.spread(image, pil)
    assert colours2 == colours and np.array_equal(markers2, markers)
    soft2, hard2 = labelspread.spread(image, markers)
    assert np.array_equal(soft2.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard2, hard)


def test_rgba_and_float_images_as_scikit_image_keeps_them():
    image, _, markers = scene()
    soft, hard = labelspread.spread(image, markers)
    rgba = np.dstack([image, np.full(image.shape[:2], 77, np.uint8)])
    for other in (rgba, image / 255.0, (image / 255.0).astype(np.float32)):
        soft2, hard2 = labelspread.spread(other, markers)
        assert np.array_equal(soft2.view(np.uint32), soft.view(np.uint32)) and np.array_equal(hard2, hard)


def test_readme_example(tmp_path):
    """The Python example of docs/python.md runs as written (from the source tree)."""
    pytest.importorskip("PIL")
    with open(os.path.join(SOURCE_DIR, "docs", "python.md")) as f:
        readme = f.read()
    block = re.search(r"```python\n(.*?)```", readme, re.S)
    assert block, "docs/python.md has no python example"
    env = dict(os.environ, MPLBACKEND="Agg")
    result = subprocess.run([sys.executable, "-c",
                             block.group(1).replace("examples/", os.path.join(SOURCE_DIR, "examples") + "/")],
                            cwd=tmp_path, capture_output=True, text=True, env=env)
    assert result.returncode == 0, result.stdout + result.stderr
    assert "[    0  7240 69560]" in result.stdout  # the object's pixels, as docs/python.md says
    assert (tmp_path / "object.png").exists()


def test_live_labeller_first_answer_stop_check_and_refined_labelling():
    """The studio's live labeller on an image with a coarse level: the first
    answer is at full size, with the strokes' labels under them, and mostly
    the refined labelling; a stop check that says yes ends a solve with
    Stopped and leaves the labeller as it was; the refined labelling is a
    fresh labeller's within the solver's tolerance."""
    live_quality = labelspread._studio.LiveQuality
    image, _, markers = scene(h=400, w=480)
    markers = markers.astype(np.uint8)
    assert not live_quality(image[:40, :48], []).has_coarse
    live = live_quality(image, [])
    assert live.has_coarse
    first = live.label(markers, False, coarse=True)
    assert first.shape == (3, 400, 480)
    for k, value in enumerate(MARKERS):
        assert (first.argmax(0)[markers == value] == k).all()
    with pytest.raises(labelspread._studio.Stopped):
        live.label(markers, True, stop=lambda: True)
    asked = []
    refined = live.label(markers, True, stop=lambda: asked.append(1) or False)
    assert asked
    assert (first.argmax(0) == refined.argmax(0)).mean() > 0.95
    fresh = live_quality(image, []).label(markers, True)
    assert (fresh.argmax(0) == refined.argmax(0)).mean() > 0.999
    assert np.abs(fresh - refined).mean() < 0.01
