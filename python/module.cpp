// The compiled part of pckx: the archive, its readers, extraction, testing and writing, bound for
// Python, and the library's errors turned into the module's exceptions. Every call that reads,
// inflates, deflates or writes runs with the GIL released, so threads run in parallel.
#include <algorithm>

#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "platform/filetree.h"
#include "platform/stream.h"
#include "python/pckxmodule.h"
#include "python/pystream.h"

namespace py = pybind11;
using namespace pckxpython;

namespace {

// The module's exceptions, made once at import; the package re-exports them.
struct texceptions {
  // Null until makeexceptions has run. Each pointer then owns a reference that is not given back,
  // so the types outlive any change a script makes to the module's attributes.
  PyObject* error = nullptr;
  PyObject* badarchive = nullptr;
  PyObject* dataerror = nullptr;
  PyObject* truncated = nullptr;
  PyObject* unsupported = nullptr;
  PyObject* readerror = nullptr;
  PyObject* refused = nullptr;
  PyObject* cancelled = nullptr;
};
texceptions exceptions;

// Paths as the system gives them, which need not be UTF-8: decoded as os.fsdecode decodes them.
py::str pathtext(const std::string& path) {
  // The decoder returns a new reference, or null with a Python error set, so it is stolen, not
  // borrowed. Where the file system encoding is UTF-8 outside Windows, a stray byte 0xFF becomes
  // U+DCFF, which os.fsencode turns back into the same byte.
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeFSDefaultAndSize(path.data(), static_cast<Py_ssize_t>(path.size())));
}

// Needs the GIL. The reason goes through pathtext as well as the path, since pybind11's own
// conversion to str is strict UTF-8 and would raise for other bytes.
py::list pathreasons(const std::vector<std::pair<std::string, std::string>>& found) {
  py::list rows;
  for (const auto& [path, reason] : found) {
    rows.append(py::make_tuple(pathtext(path), pathtext(reason)));
  }
  return rows;
}

PyObject* newexception(py::module_& m, const char* name, const char* doc, PyObject* bases) {
  std::string qualified = std::string("pckx.") + name;
  PyObject* type = PyErr_NewExceptionWithDoc(qualified.c_str(), doc, bases, nullptr);
  if (!type) {
    throw py::error_already_set();
  }
  // add_object takes a reference of its own for the module; the one made above stays with the
  // caller.
  m.add_object(name, py::handle(type));
  return type;
}

// Bases are made before the types derived from them: error first, and dataerror before truncated,
// so that a script catching DataError catches TruncatedError too.
void makeexceptions(py::module_& m) {
  texceptions& e = exceptions;
  e.error = newexception(m, "Error", "Every error of pckx.", PyExc_Exception);
  e.badarchive = newexception(
      m, "BadArchive", "The file is no PCK archive, or its entry table cannot be read.", e.error);
  e.dataerror = newexception(
      m, "DataError", "An entry's compressed data are damaged; the message is zlib's.", e.error);
  e.truncated = newexception(m, "TruncatedError",
                             "An entry's data end before the size the table gives.", e.dataerror);
  e.unsupported = newexception(m, "UnsupportedMethod",
                               "The entry's method is not one the library reads.", e.error);
  // Two bases, so a script can catch a failed read either as the package's Error or as an ordinary
  // OSError.
  py::tuple readbases = py::make_tuple(py::handle(e.error), py::handle(PyExc_OSError));
  e.readerror = newexception(m, "ReadError", "Reading the archive file failed.", readbases.ptr());
  e.refused = newexception(m, "RefusedError",
                           "An archive was not written; .refusals lists (name, reason) for every "
                           "name that stands in the way.",
                           e.error);
  e.cancelled = newexception(m, "Cancelled",
                             "The work was stopped by its progress callback, which returned "
                             "False; nothing was left half written.",
                             e.error);
}

void raisepckerror(const pckx::tpckerror& error) {
  using pckx::terrorkind;
  // The base type stands for a kind that has no case below, so an error is raised whatever the
  // kind.
  PyObject* type = exceptions.error;
  switch (error.kind()) {
  case terrorkind::notpck:
  case terrorkind::badtable:
    type = exceptions.badarchive;
    break;
  case terrorkind::damaged:
    type = exceptions.dataerror;
    break;
  case terrorkind::truncated:
    type = exceptions.truncated;
    break;
  case terrorkind::unsupported:
    type = exceptions.unsupported;
    break;
  case terrorkind::io:
    type = exceptions.readerror;
    break;
  }
  PyErr_SetString(type, error.reason().c_str());
}

// pybind11 calls this with the GIL held, after the call's stack has unwound and any release in it
// has ended. An exception with no clause here leaves the function again and goes on to pybind11's
// other translators; that is how index_error and error_already_set still reach the script as they
// should.
void translate(std::exception_ptr caught) {
  try {
    std::rethrow_exception(caught);
  } catch (const pckx::tpckerror& error) {
    raisepckerror(error);
  } catch (const etruncated& error) {
    PyErr_SetString(exceptions.truncated, error.what());
  } catch (const pckx::estopped&) {
    PyErr_SetString(exceptions.cancelled, "cancelled by the progress callback");
  } catch (const erefused& error) {
    // An instance is built first, rather than only a type and a text set, because refusals has to
    // be attached to it before it is raised.
    py::object value = py::reinterpret_steal<py::object>(
        PyObject_CallFunctionObjArgs(exceptions.refused, pathtext(error.what()).ptr(), nullptr));
    // The failed call has already set a Python error, and that one is raised instead.
    if (!value) {
      return;
    }
    value.attr("refusals") = pathreasons(error.refusals);
    PyErr_SetObject(exceptions.refused, value.ptr());
  } catch (const pckx::esystemerror& error) {
    // OSError called with code, text and path fills errno, strerror and filename and picks the
    // subclass by the code: 2 gives FileNotFoundError. The instance keeps that class when it is
    // set below.
    py::object value = py::reinterpret_steal<py::object>(
        PyObject_CallFunction(PyExc_OSError, "isO", error.error().code(),
                              error.error().text().c_str(), pathtext(error.path()).ptr()));
    if (value) {
      PyErr_SetObject(PyExc_OSError, value.ptr());
    }
  }
}

// The progress function of work that runs with the GIL released, for told (a callable of the
// package's, made from the script's progress=, that takes the four counts and answers whether to
// go on; None when the script gave none). It takes the GIL a few times a second: to look for
// Ctrl-C, which stops the work as a False does and is raised as KeyboardInterrupt, and to call
// told. What told raises stops the work and is raised again, unchanged, once the work has
// unwound; False stops it and raises Cancelled. told is borrowed: it lives as long as the call
// that was given it, and the function may be copied without the GIL.
pckx::tprogressfunction progressof(py::handle told) {
  return [told](const pckx::tprogresscounts& counts) {
    py::gil_scoped_acquire held;
    // Python runs signal handlers in its main thread alone; on another thread this returns 0. A
    // handler that raises leaves its error pending, and error_already_set takes it along through
    // the C++ frames until the binding raises it again.
    if (PyErr_CheckSignals() != 0) {
      throw py::error_already_set();
    }
    // Comes after the signal check, so Ctrl-C works without a callback too.
    if (told.is_none()) {
      return pckx::tprogressreply::goon;
    }
    py::object answer =
        told(counts.entriesdone, counts.entriestotal, counts.bytesdone, counts.bytestotal);
    // The cast goes by Python truth, and None counts as False: a told that returns nothing would
    // stop the work.
    return answer.cast<bool>() ? pckx::tprogressreply::goon : pckx::tprogressreply::stop;
  };
}

const pckx::tentry& entryat(const pckx::tpckarchive& archive, int32_t index) {
  const auto& entries = archive.entries();
  // A negative index is refused, not counted from the end as Python's sequences do. The check for
  // below 0 also has to come before the cast, which would turn -1 into a huge number.
  if (index < 0 || static_cast<size_t>(index) >= entries.size()) {
    throw py::index_error("no entry " + std::to_string(index));
  }
  return entries[static_cast<size_t>(index)];
}

using tarchiveptr = std::shared_ptr<tpyarchive>;

pckx::topenoptions optionsof(const std::string& nameencoding) {
  pckx::topenoptions options;
  options.nameencoding = nameencoding;
  return options;
}

// Both strings are already C++ copies, so nothing here touches a Python object once the GIL is
// released.
tarchiveptr openpath(const std::string& path, const std::string& nameencoding) {
  py::gil_scoped_release released;
  return std::make_shared<tpyarchive>(pckx::tpckarchive::open(path, optionsof(nameencoding)));
}

tarchiveptr openbytes(py::bytes data, const std::string& nameencoding) {
  // Copied while the GIL is held; the stream then owns its bytes and does not depend on the
  // script's object.
  std::string bytes = data;
  py::gil_scoped_release released;
  return std::make_shared<tpyarchive>(pckx::tpckarchive::open(
      std::make_unique<pckx::tmemorystream>(std::move(bytes)), optionsof(nameencoding)));
}

// An archive read by ranges through read(position, count) -> bytes.
tarchiveptr openranges(py::object read, int64_t size, const std::string& name,
                       const std::string& nameencoding) {
  // Built from the callable while the GIL is held. open runs without it, so a read that calls back
  // into Python has to take the GIL again.
  std::unique_ptr<pckx::tstream> stream = pythonstream(std::move(read), size, name);
  py::gil_scoped_release released;
  return std::make_shared<tpyarchive>(
      pckx::tpckarchive::open(std::move(stream), optionsof(nameencoding)));
}

// count bytes (fewer only at the entry's end) of the entry at index from offset, through the
// random access: a read anywhere in a deflated entry inflates at most one span.
py::bytes readrange(tpyarchive& held, int32_t index, int64_t offset, int64_t count) {
  const pckx::tentry& entry = entryat(*held.archive, index);
  // Cuts count to what is left of the entry, then to 0 and INT32_MAX. For an entry of 100 bytes,
  // offset 90 and count 50 give 10; offset 120 gives -20, so 0 and an empty result.
  int64_t wanted = std::clamp<int64_t>(std::min<int64_t>(count, entry.size - offset), 0, INT32_MAX);
  std::string data(static_cast<size_t>(wanted), '\0');
  size_t got = 0;
  {
    py::gil_scoped_release released;
    while (got < data.size()) {
      size_t more = held.readat(index, offset + static_cast<int64_t>(got), data.data() + got,
                                data.size() - got);
      if (more == 0) {
        break;
      }
      got += more;
    }
  }
  // Drops the zero filling where the data ended early.
  data.resize(got);
  return py::bytes(data);
}

// A row is a plain tuple, so a value is known by its place alone; changing the order changes what
// callers unpack.
py::list entriesof(const tpyarchive& archive) {
  py::list rows;
  for (const pckx::tentry& entry : archive.archive->entries()) {
    rows.append(py::make_tuple(entry.index, py::str(entry.name), py::bytes(entry.rawname),
                               archive.archive->encodingname(entry), entry.size, entry.storedsize,
                               entry.offset, pckx::methodname(entry.method), entry.methodcode,
                               entry.nameerror));
  }
  return rows;
}

py::bytes readwhole(const tpyarchive& held, int32_t index) {
  const pckx::tpckarchive& archive = *held.archive;
  int64_t size = entryat(archive, index).size;
  // Refused before the allocation, which would answer a negative size with a SystemError.
  if (size < 0) {
    PyErr_SetString(exceptions.badarchive, "negative size in the table");
    throw py::error_already_set();
  }
  auto bytes = py::reinterpret_steal<py::bytes>(
      PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(size)));
  if (!bytes) {
    throw py::error_already_set();
  }
  // The data go straight into the new bytes object, without a second copy. Writing to it with the
  // GIL released is allowed because no other code has a reference yet. If readentry throws, the
  // inner block ends first, so the object is dropped with the GIL held again.
  char* buffer = PyBytes_AS_STRING(bytes.ptr());
  {
    py::gil_scoped_release released;
    readentry(archive, index, buffer, size);
  }
  return bytes;
}

std::shared_ptr<tpyreader> openreader(const tpyarchive& held, int32_t index) {
  // Called for its check only, while the GIL is held: a bad index raises IndexError before a
  // reader is made.
  entryat(*held.archive, index);
  py::gil_scoped_release released;
  // The reader shares ownership of the archive, so it stays usable after the script drops its
  // Archive.
  return std::make_shared<tpyreader>(held.archive, index);
}

size_t readinto(tpyreader& reader, py::buffer buffer) {
  // true asks for a writable buffer, so a bytes object is refused with an error. info holds the
  // buffer until the return, which keeps a bytearray from being resized meanwhile. It is declared
  // before released, so it is given back after the GIL is taken again.
  py::buffer_info info = buffer.request(true);
  // In bytes, not items: 10 items of 4 bytes give 40.
  size_t count = static_cast<size_t>(info.size) * static_cast<size_t>(info.itemsize);
  py::gil_scoped_release released;
  return reader.readinto(info.ptr, count);
}

// Turns (name, path or data, frompath) tuples into plain C++ values, so that writing needs no
// Python object and can run without the GIL. A tuple ("a", b"hi", False) gives an entry a with the
// two bytes hi.
std::vector<twritesource> sourcesof(const py::list& items) {
  std::vector<twritesource> sources;
  for (py::handle item : items) {
    auto pair = item.cast<py::tuple>();
    twritesource source;
    source.name = pair[0].cast<std::string>();
    if (pair[2].cast<bool>()) {
      source.path = pair[1].cast<std::string>();
      source.frompath = true;
    } else {
      // The bytes are copied once here; copies of the source then share them.
      source.data = std::make_shared<const std::string>(pair[1].cast<std::string>());
    }
    sources.push_back(std::move(source));
  }
  return sources;
}

} // namespace

PYBIND11_MODULE(_pckx, m) {
  m.doc() = "The compiled part of pckx; use the package pckx.";
  // Before the translator is registered, since that reads the exception pointers.
  makeexceptions(m);
  py::register_exception_translator(translate);

  // The holder has to be the shared_ptr that the open functions return.
  py::class_<tpyarchive, tarchiveptr>(m, "Archive")
      .def_static("openpath", &openpath, py::arg("path"), py::arg("name_encoding") = "")
      .def_static("openbytes", &openbytes, py::arg("data"), py::arg("name_encoding") = "")
      .def_static("openranges", &openranges, py::arg("read"), py::arg("size"), py::arg("name"),
                  py::arg("name_encoding") = "")
      .def("readrange", &readrange, py::arg("index"), py::arg("offset"), py::arg("count"))
      .def("entries", &entriesof)
      .def("find",
           [](const tpyarchive& held, const std::string& name) { return held.archive->find(name); })
      .def_property_readonly("layout",
                             [](const tpyarchive& held) { return held.archive->layoutbytes(); })
      .def("read", &readwhole, py::arg("index"))
      .def("reader", &openreader, py::arg("index"))
      .def(
          "test",
          [](const tpyarchive& held, py::object progress) {
            // Made before the release. It borrows progress, which the parameter keeps alive until
            // the call returns.
            pckx::tprogressfunction told = progressof(progress);
            py::gil_scoped_release released;
            return testarchive(*held.archive, told);
          },
          py::arg("progress") = py::none())
      .def(
          "extract",
          [](const tpyarchive& held, const std::string& root,
             std::optional<std::vector<int32_t>> indexes, py::object progress) {
            pckx::tprogressfunction told = progressof(progress);
            // Declared outside the block, so that the strings are turned into Python objects only
            // after the GIL is back.
            std::vector<std::pair<std::string, std::string>> failures;
            {
              py::gil_scoped_release released;
              // None becomes a null pointer and extracts everything. An empty list is a choice of
              // no files: nothing is extracted, though root is still made.
              failures = extractto(*held.archive, root, indexes ? &*indexes : nullptr, told);
            }
            return pathreasons(failures);
          },
          py::arg("root"), py::arg("indexes") = py::none(), py::arg("progress") = py::none());

  // Calls that lock the reader's mutex release the GIL first. A thread in the middle of a read may
  // hold the mutex while it waits for the GIL, so waiting for the mutex with the GIL held would
  // block both. size is set once at construction and needs neither.
  py::class_<tpyreader, std::shared_ptr<tpyreader>>(m, "Reader")
      .def("readinto", &readinto, py::arg("buffer"))
      .def(
          "seek",
          [](tpyreader& reader, int64_t position) {
            py::gil_scoped_release released;
            return reader.seek(position);
          },
          py::arg("position"))
      .def("tell",
           [](tpyreader& reader) {
             py::gil_scoped_release released; // another thread's read may wait for the GIL
             return reader.tell();
           })
      .def_property_readonly("size", &tpyreader::size);

  m.def(
      "write",
      [](const std::string& path, const py::list& items, int level, int layout, unsigned threads,
         py::object progress) {
        // Everything that touches items or progress is done before the release below.
        std::vector<twritesource> sources = sourcesof(items);
        twriteparams params{level, layout, threads, progressof(progress)};
        py::gil_scoped_release released;
        writesources(path, std::move(sources), params);
      },
      py::arg("path"), py::arg("items"), py::arg("level"), py::arg("layout"), py::arg("threads"),
      py::arg("progress") = py::none());
  m.def(
      "create",
      [](const std::string& path, const std::vector<std::string>& paths, const std::string& base,
         int level, int layout, unsigned threads, py::object progress) {
        twriteparams params{level, layout, threads, progressof(progress)};
        tcreated created;
        {
          py::gil_scoped_release released;
          created = createfrom(path, paths, base, params);
        }
        py::list names;
        for (const std::string& name : created.names) {
          // Names made from files need not be UTF-8, so they are decoded as paths are.
          names.append(pathtext(name));
        }
        return py::make_tuple(names, pathreasons(created.leftout));
      },
      py::arg("path"), py::arg("paths"), py::arg("base"), py::arg("level"), py::arg("layout"),
      py::arg("threads"), py::arg("progress") = py::none());
}
