"""The fleet's machines as the fleet rule judges them, from the folders that were read."""

from dataclasses import dataclass

from ..results.machine_folders import MachineFolder
from ..results.schema import Results
from .analysis import Analysis, analyse
from .explain import schedule_results
from .fleet import Machine, machine_from_results


@dataclass
class Loaded:
    """One machine's folder that could be read: its record, results and analysis."""

    machine: Machine
    results: Results
    analysis: Analysis


def machines_of(folders: list[MachineFolder]) -> list[Loaded]:
    loaded = []
    for one in folders:
        results = one.results
        if results.probe is not None and results.probe.schedules:
            # The probe's rounds as the program's curves, so that --explain folders of
            # every node are judged as series are.
            results = schedule_results(results, results.probe.schedules[0])
        analysis = analyse(results)
        loaded.append(Loaded(machine_from_results(one.folder, results, analysis), results,
                             analysis))
    return loaded
