"""Look: a film look as a value (a style and its settings) that pickles, so
that it can be shipped to other processes and machines."""

import os

from . import _filmlook

__all__ = ["Look"]


class Look:
    """A style and look settings, checked once, as a plain value.

    ``Look("warm", vignette=0.5)`` names a built-in style or one loaded with
    load_style(); ``Look("mine", style_file="mine.txt")`` carries the text of
    the style file with it, so that a process that unpickles the Look (a
    Dask worker, a multiprocessing child) knows the style too. Settings are
    apply()'s keywords (filmlook.settings()); an unknown keyword or a value
    outside its range raises ValueError here, not on a worker.
    """

    __slots__ = ("_style", "_settings", "_style_text", "_style_source")

    def __init__(self, style="classic", *, style_file=None, **settings):
        table = _filmlook.settings()
        for key, value in settings.items():
            if key not in table:
                raise TypeError("Look: unknown setting '%s' (known: %s)"
                                % (key, ", ".join(sorted(table))))
            entry = table[key]
            if value is None:
                if entry["default"] is not None:
                    raise ValueError("Look: %s cannot be automatic" % key)
                continue
            value = float(value)
            if not entry["min"] <= value <= entry["max"]:
                raise ValueError("Look: %s %g is outside %g to %g"
                                 % (key, value, entry["min"], entry["max"]))
        self._style = str(style)
        self._settings = tuple(sorted(settings.items()))
        self._style_text = None
        self._style_source = None
        if style_file is not None:
            path = os.fspath(style_file)
            with open(path, "rb") as f:
                self._style_text = f.read().decode("utf-8")
            self._style_source = path
            if self._style not in _filmlook.parse_style_names(
                    self._style_text, path) and \
                    self._style not in _filmlook.styles():
                raise ValueError("Look: %s does not define style '%s'"
                                 % (path, self._style))
        elif self._style not in _filmlook.styles():
            raise ValueError("Look: style '%s' is not known (known: %s)"
                             % (self._style, ", ".join(_filmlook.styles())))

    @property
    def style(self):
        """The style's name."""
        return self._style

    @property
    def settings(self):
        """The settings given, as a dict of apply()'s keywords."""
        return dict(self._settings)

    def kwargs(self):
        """style= and the settings, for apply() and process_file(); loads the
        style of the Look's style file into this process first."""
        self._ensure_style()
        out = dict(self._settings)
        out["style"] = self._style
        return out

    def _ensure_style(self):
        if self._style_text is None or self._style in _filmlook.styles():
            return
        try:
            _filmlook.load_style_text(self._style_text, self._style_source)
        except ValueError:
            # Another thread loaded the same file meanwhile.
            if self._style not in _filmlook.styles():
                raise

    def apply(self, image, **options):
        """apply(image) with this look."""
        return _filmlook.apply(image, **self.kwargs(), **options)

    def process_file(self, src, dst, **options):
        """process_file(src, dst) with this look."""
        return _filmlook.process_file(src, dst, **self.kwargs(), **options)

    def __reduce__(self):
        return (_rebuild, (self._style, self._settings, self._style_text,
                           self._style_source))

    def __eq__(self, other):
        return isinstance(other, Look) and self.__reduce__() == other.__reduce__()

    def __hash__(self):
        return hash(self.__reduce__()[1])

    def __repr__(self):
        args = [repr(self._style)]
        args += ["%s=%r" % kv for kv in self._settings]
        if self._style_source is not None:
            args.append("style_file=%r" % self._style_source)
        return "Look(%s)" % ", ".join(args)


def _rebuild(style, settings, style_text, style_source):
    look = Look.__new__(Look)
    look._style = style
    look._settings = settings
    look._style_text = style_text
    look._style_source = style_source
    return look
